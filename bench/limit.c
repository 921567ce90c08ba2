/* The limit of a switch: exactly the system calls that ruxo-skins makes for
 * `ruxo-skins night` in a plain game folder, in the same order, and nothing
 * else (compare `strace -f` of the two). bench/run builds it twice: statically
 * linked ("limit"), so that no dynamic loader runs before them, and linked as
 * the program is ("limit-dynamic": a position-independent executable with
 * full RELRO, bound at start), which the program is measured against; the
 * two differ by the loader's share.
 *
 * Run from the game's folder with the skin's name as its argument, like
 * ruxo-skins. Each step below names the program's reason for its calls
 * (src/app/main_posix.cpp, src/switch/). The rules for the names are the
 * same as ruxo-skins', so run again and again it alternates between the skin
 * and the stock skin, and every run is a real switch.
 *
 * What ruxo-skins adds for a switch that can fail (undoing, the notice) or for
 * what a killed run left (putting it back) is left out: any failure ends the
 * run with status 1, which hyperfine and bench/turns report. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxName = 4096 };

static const int kOpened = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

/* A regular file, through a link. */
static int Exists(const char* name) {
  struct stat status;
  return name[0] != '\0' && stat(name, &status) == 0 && S_ISREG(status.st_mode);
}

static int Missing(const char* name) {
  struct stat status;
  return lstat(name, &status) != 0 && errno == ENOENT;
}

static int SameFile(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* The record or the new line opened to be locked: for writing, a regular file
 * only, looked at once. A write lock over the whole file (F_OFD_SETLK). */
static int OpenAndLock(const char* name, struct stat* status) {
  int fd = open(name, O_RDWR | kOpened);
  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
  if (fd < 0 || fstat(fd, status) != 0 || !S_ISREG(status->st_mode) || fcntl(fd, F_OFD_SETLK, &lock) != 0) return -1;
  return fd;
}

int main(int argc, char** argv) {
  /* The program's heap, which its strings need: the first allocation sets
   * up malloc (getrandom, brk). In the static build that was done before
   * main. */
  char* volatile heap = malloc(1);
  if (heap == NULL) return 1;
  if (argc < 2 || strlen(argv[1]) + 4 >= kMaxName) return 1;

  /* Standard descriptors 0-2 checked to be open; SIGXFSZ ignored. */
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) return 1;
  signal(SIGXFSZ, SIG_IGN);

  /* The start folder held open, and its path for reports. */
  char start[256];
  int started = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (started < 0 || getcwd(start, sizeof start) == NULL || chdir("Lgr") != 0) return 1;

  /* The lock, checked to be on the file the record's name names. */
  struct stat record, named;
  int locked = OpenAndLock("ActLgr.xdt", &record);
  if (locked < 0 || lstat("ActLgr.xdt", &named) != 0 || !SameFile(&named, &record)) return 1;

  /* What a killed run may have left: the intent note (opened, to be read
   * when it is there), the set-aside record, the new line. */
  int note = open(".ruxo-skins.note", O_RDONLY | kOpened);
  if (note >= 0 || errno != ENOENT || !Missing(".ruxo-skins.old") || !Missing(".ruxo-skins.new")) return 1;

  char chosen[kMaxName];
  strcpy(chosen, argv[1]);
  if (strchr(chosen, '.') == NULL) strcat(chosen, ".lgr");
  if (strcmp(chosen, "default.lgr") == 0 || !Exists(chosen)) strcpy(chosen, "default.xlgr");

  /* The record read by its name; whether another user could have written
   * it (its owner and the folder's). The benchmark's folders are its
   * runner's: another owner would take the program on another path, here
   * and for the new line's owner below. */
  char active[kMaxName + 1];
  struct stat read_status, folder;
  int file = open("ActLgr.xdt", O_RDONLY | kOpened);
  if (file < 0 || fstat(file, &read_status) != 0 || !S_ISREG(read_status.st_mode)) return 1;
  uid_t runner = geteuid();
  if (read_status.st_uid != runner || stat(".", &folder) != 0) return 1;
  ssize_t got = read(file, active, kMaxName);
  if (got < 0 || close(file) != 0) return 1;
  active[got] = '\0';
  active[strcspn(active, "\r\x1a")] = '\0';
  if (strcmp(active, "default.lgr") == 0) strcpy(active, "default.xlgr");
  if (Exists(active)) strcpy(active, "unknown.lgr");

  /* The new line: the record opened for writing first (may this user replace
   * it?), for its mode and owner; written, its owner kept, flushed; then
   * opened again and locked too. */
  struct stat model;
  file = open("ActLgr.xdt", O_WRONLY | kOpened);
  if (file < 0 || fstat(file, &model) != 0 || !S_ISREG(model.st_mode) || close(file) != 0) return 1;
  size_t length = strlen(chosen);
  memcpy(chosen + length, "\r\n", 2);
  file = open(".ruxo-skins.new", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (file < 0) return 1;
  if (write(file, chosen, length + 2) != (ssize_t)(length + 2)) return 1;
  if (model.st_uid != runner || model.st_gid != getegid()) return 1;
  if (fchmod(file, model.st_mode & 0666) != 0 || fsync(file) != 0 || close(file) != 0) return 1;
  chosen[length] = '\0';
  struct stat fresh_status;
  int fresh = OpenAndLock(".ruxo-skins.new", &fresh_status);
  if (fresh < 0) return 1;

  /* The two renames that never replace, each skin looked up before. */
  if (Exists("default.lgr") && renameat2(AT_FDCWD, "default.lgr", AT_FDCWD, active, RENAME_NOREPLACE) != 0) return 1;
  if (!Exists(chosen) || renameat2(AT_FDCWD, chosen, AT_FDCWD, "default.lgr", RENAME_NOREPLACE) != 0) return 1;

  /* The swap: the record still a regular file, nothing in the way of its
   * set-aside name. */
  if (lstat("ActLgr.xdt", &named) != 0 || !S_ISREG(named.st_mode) || !Missing(".ruxo-skins.old")) return 1;
  if (rename("ActLgr.xdt", ".ruxo-skins.old") != 0 || rename(".ruxo-skins.new", "ActLgr.xdt") != 0) return 1;
  int flushed = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (flushed < 0 || fsync(flushed) != 0 || close(flushed) != 0) return 1;

  /* The set-aside record's lock let go, found by identity, before it is
   * removed; then the new line's. */
  struct stat held;
  if (lstat(".ruxo-skins.old", &named) != 0 || fstat(locked, &held) != 0 || !SameFile(&named, &held)) return 1;
  if (close(locked) != 0 || unlink(".ruxo-skins.old") != 0 || close(fresh) != 0) return 1;

  /* Back to the start folder, checked to be still there. */
  if (fchdir(started) != 0 || fstat(started, &held) != 0 || held.st_nlink == 0 || close(started) != 0) return 1;
  free(heap);
  return 0;
}
