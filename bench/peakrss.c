/* The peak resident size of a program, from getrusage of the child:
 *
 *   peakrss RUNS PROGRAM [ARGUMENT...]
 *
 * Runs PROGRAM RUNS times, one after another, and prints the median of the
 * children's ru_maxrss in KiB. A child's peak counts the pages it held
 * between the fork and the exec as well, so this program is linked
 * statically to keep that part small. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static int CompareLongs(const void* a, const void* b) {
  long x = *(const long*)a, y = *(const long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  int runs = argc > 2 ? atoi(argv[1]) : 0;
  if (runs < 1) {
    fprintf(stderr, "usage: peakrss RUNS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  long* peaks = calloc((size_t)runs, sizeof *peaks);
  for (int i = 0; i < runs; ++i) {
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "peakrss: %s failed\n", argv[2]);
      return 1;
    }
    peaks[i] = usage.ru_maxrss;
  }
  qsort(peaks, (size_t)runs, sizeof *peaks, CompareLongs);
  printf("%ld\n", peaks[runs / 2]);
  return 0;
}
