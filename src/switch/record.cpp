#include "switch/record.h"

#include "switch/os.h"
#include "switch/skin_names.h"

std::string ParseActiveSkinRecord(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find_first_of("\r\x1a")));
}

std::string FormatActiveSkinRecord(std::string_view name) {
  std::string line(name);
  line += "\r\n";
  return line;
}

std::string ReadActiveSkinRecord() {
  return NameFromRecordBytes(ParseActiveSkinRecord(ReadWholeFile(std::string(kRecordFile))));
}

void WriteActiveSkinRecord(const std::string& name) {
  ReplaceFileAtomically(std::string(kRecordFile), FormatActiveSkinRecord(RecordBytesFromName(name)));
}
