// A library that the tests' module needs and that is never installed where
// the loader looks, as a Qt library missing from a machine.
__attribute__((visibility("default"))) int RuxoMissingLibrary() { return 0; }
