/* Programs timed in turns, each in a folder of its own.
 *
 *   turns ROUNDS WARMUP DIR PROGRAM [ARGUMENT...] [-- DIR PROGRAM [ARGUMENT...]]...
 *
 * Runs every command once per round, one after the other, the order rotating
 * by one each round, each started in its DIR with standard output and error
 * on /dev/null, for WARMUP + ROUNDS rounds. Prints one line for each run after
 * the warmup: the round, the command's number (from 0), the time in
 * milliseconds from the spawn until it was reaped, and its peak resident size
 * in KiB. A command that fails ends the whole run with status 1.
 *
 * Runs next to each other see the same moment of a machine whose speed drifts
 * over seconds, so the ratio of two commands within one round holds steadier
 * than either time. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 16 };

struct Command {
  const char* folder;
  char** argv;
};

static double NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

/* Runs `command` once; its time in milliseconds, its peak RSS in *kib. */
static double Run(const struct Command* command, long* kib) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, command->folder);
  double start = NowMs();
  pid_t pid;
  if (posix_spawnp(&pid, command->argv[0], &actions, NULL, command->argv, environ) != 0) {
    fprintf(stderr, "turns: cannot start %s\n", command->argv[0]);
    exit(1);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) exit(1);
  double elapsed = NowMs() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "turns: %s in %s failed (status %d)\n", command->argv[0], command->folder, status);
    exit(1);
  }
  *kib = usage.ru_maxrss;
  return elapsed;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: turns ROUNDS WARMUP DIR PROGRAM [ARGUMENT...] [-- DIR PROGRAM ...]...\n");
    return 2;
  }
  int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
  struct Command commands[kMaxCommands];
  int count = 0;
  for (int i = 3; i < argc;) {
    if (count == kMaxCommands || i + 1 >= argc) return 2;
    commands[count].folder = argv[i];
    commands[count].argv = &argv[i + 1];
    int end = i + 1;
    while (end < argc && strcmp(argv[end], "--") != 0) ++end;
    argv[end < argc ? end : argc] = NULL;
    ++count;
    i = end + 1;
  }
  for (int round = 0; round < warmup + rounds; ++round) {
    for (int k = 0; k < count; ++k) {
      int which = (round + k) % count;
      long kib = 0;
      double ms = Run(&commands[which], &kib);
      if (round >= warmup) printf("%d %d %.4f %ld\n", round - warmup, which, ms, kib);
    }
  }
  return 0;
}
