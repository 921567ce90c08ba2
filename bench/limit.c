/* The limit of a switch: the system calls that one switch needs, and nothing
 * else. Statically linked, so that no dynamic loader runs before them.
 *
 * Run from the game's folder with the skin's name as its argument, like
 * ruxo-skins. It enters "Lgr", takes the lock (a write lock on the record
 * itself, fcntl F_OFD_SETLK over the whole file, checked to be still the file
 * the record's name names), looks up the program's own fixed names that a
 * killed run may have left (the intent note, the set-aside record, the new
 * line), makes the existence tests, reads the record, writes the new line to
 * ".ruxo-skins.new" with the record's mode, flushes it to disk and locks it
 * too, parks the outgoing skin and puts the chosen one in use with two
 * renames that never replace, swaps the record (the old one aside to
 * ".ruxo-skins.old", the new line in its place), flushes the folder, removes
 * the old record, releases the locks and goes back to the start folder. The
 * rules for the names are the same as ruxo-skins', so run again and again it
 * alternates between the skin and the stock skin, and every run is a real
 * switch.
 *
 * What ruxo-skins adds for a switch that can fail (undoing, the notice) or for
 * what a killed run left (putting it back) is left out: any failure ends the
 * run with status 1, which hyperfine reports. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxName = 4096 };

static int Exists(const char* name) {
  struct stat status;
  return name[0] != '\0' && stat(name, &status) == 0 && S_ISREG(status.st_mode);
}

static int Missing(const char* name) {
  struct stat status;
  return lstat(name, &status) != 0 && errno == ENOENT;
}

/* A write lock over the whole of the open file `fd`. */
static int LockWhole(int fd) {
  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
  return fcntl(fd, F_OFD_SETLK, &lock);
}

int main(int argc, char** argv) {
  char start[kMaxName];
  if (argc < 2 || strlen(argv[1]) + 4 >= kMaxName) return 1;
  if (getcwd(start, sizeof start) == NULL || chdir("Lgr") != 0) return 1;

  const int opened = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  struct stat record, named;
  int locked = open("ActLgr.xdt", opened);
  if (locked < 0 || fstat(locked, &record) != 0 || !S_ISREG(record.st_mode) || LockWhole(locked) != 0) return 1;
  if (lstat("ActLgr.xdt", &named) != 0 || named.st_dev != record.st_dev || named.st_ino != record.st_ino) return 1;
  if (!Missing(".ruxo-skins.note") || !Missing(".ruxo-skins.old") || !Missing(".ruxo-skins.new")) return 1;

  char chosen[kMaxName];
  strcpy(chosen, argv[1]);
  if (strchr(chosen, '.') == NULL) strcat(chosen, ".lgr");
  if (!Exists(chosen) || strcmp(chosen, "default.lgr") == 0) strcpy(chosen, "default.xlgr");

  char active[kMaxName];
  ssize_t got = pread(locked, active, sizeof active - 1, 0);
  if (got < 0) return 1;
  active[got] = '\0';
  active[strcspn(active, "\r\x1a")] = '\0';
  if (strcmp(active, "default.lgr") == 0) strcpy(active, "default.xlgr");
  if (Exists(active)) strcpy(active, "unknown.lgr");

  size_t length = strlen(chosen);
  memcpy(chosen + length, "\r\n", 2);
  int file = open(".ruxo-skins.new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (file < 0) return 1;
  if (write(file, chosen, length + 2) != (ssize_t)(length + 2)) return 1;
  if (fchmod(file, record.st_mode & 0666) != 0 || fsync(file) != 0 || close(file) != 0) return 1;
  chosen[length] = '\0';
  int fresh = open(".ruxo-skins.new", opened);
  if (fresh < 0 || LockWhole(fresh) != 0) return 1;

  if (Exists("default.lgr") && renameat2(AT_FDCWD, "default.lgr", AT_FDCWD, active, RENAME_NOREPLACE) != 0) return 1;
  if (!Exists(chosen) || renameat2(AT_FDCWD, chosen, AT_FDCWD, "default.lgr", RENAME_NOREPLACE) != 0) return 1;

  if (rename("ActLgr.xdt", ".ruxo-skins.old") != 0 || rename(".ruxo-skins.new", "ActLgr.xdt") != 0) return 1;
  int flushed = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (flushed < 0 || fsync(flushed) != 0 || close(flushed) != 0) return 1;
  if (unlink(".ruxo-skins.old") != 0 || close(locked) != 0 || close(fresh) != 0) return 1;

  return chdir(start) == 0 ? 0 : 1;
}
