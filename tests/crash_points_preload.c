/* Test-only library, loaded into the program with LD_PRELOAD. It stands in
 * front of the C library's calls that change files or make them durable
 * (renameat2, renameat, rename, link, linkat, unlink, unlinkat, mkostemp,
 * open, openat, write, fchmod, fsync, the locks that fcntl sets, close),
 * counts them in the order the process makes them, and can
 *   - append one line per call to a trace file (CRASH_TRACE=/absolute/path):
 *     "<n>\t<call>\t<first argument>\t<second argument>\t<result> <errno>
 *     \t<first path>\t<second path>\n", where the paths are the arguments
 *     made absolute, with their folders resolved (a descriptor by what it
 *     names), so that a trace tells which folder each call changed; a
 *     write's second argument is its size, a space and the bytes written (the
 *     first 2048) in hexadecimal;
 *   - stop the process with a signal right before or right after the Nth
 *     call (CRASH_POINT=before:N or after:N; CRASH_SIGNAL=KILL, the default,
 *     or STOP, which lets a test run something else in between and then
 *     continue the process); with STOP, at up to four points one after
 *     another (CRASH_POINT=after:2,after:18), a point given by a call's name
 *     (after:renameat2) being the first such call once the point before it
 *     was passed;
 *   - make renameat2 fail with a given errno without calling it
 *     (CRASH_RENAMEAT2_ERRNO=22 for EINVAL), as a file system without
 *     RENAME_NOREPLACE does, and linkat and link the same way
 *     (CRASH_LINK_ERRNO=1 for EPERM), as FAT and exFAT refuse links;
 *   - make the record locks that fcntl sets (F_OFD_SETLK, F_SETLK and their
 *     waiting forms) fail with a given errno without calling it
 *     (CRASH_LOCK_ERRNO=95 for EOPNOTSUPP), as a file system without locks;
 *     the call is traced as "fcntl", with the command and the lock's type
 *     ("F_OFD_SETLK F_WRLCK") as its second argument;
 *   - make a rename that may replace (rename, renameat, renameat2 without
 *     flags) answer EEXIST whenever its target exists, without calling it
 *     (CRASH_RENAME_OVER_NOTHING=1), as fusefat from Debian 13 on renames
 *     over no file;
 *   - leave out the Nth fsync of the process and report success
 *     (CRASH_FSYNC_SKIP=N; traced as "fsync-skipped"), or make it fail
 *     (CRASH_FSYNC_FAIL=N:errno), to show what a missing or failed flush does;
 *   - hold the process before its main function until the descriptor
 *     CRASH_GATE_FD reads end of file, so that several runs, loaded and
 *     ready, can be let go at the same moment.
 * Nothing here may call an interposed function itself: the trace is written
 * with raw system calls. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long callCount;
/* The points to stop at, in the order they are reached: each one right
 * before or right after a call, given by its number or, where the numbers
 * differ from run to run, by the call's name (the first such call once the
 * point before it was passed). */
enum { kMostPoints = 4, kLongestCallName = 16 };
static struct {
  int before; /* 1: before the call, 0: after it */
  long call;  /* 0: a call named `name` */
  char name[kLongestCallName];
} points[kMostPoints];
static int pointCount;
static int nextPoint;
static int pointSignal = SIGKILL;
static int traceFd = -1;
static int renameat2Errno;
static int linkErrno;
static int lockErrno;
static int renameOverNothing;
static long fsyncCount;
static long fsyncSkip;
static long fsyncFail;
static int fsyncFailErrno;

__attribute__((constructor)) static void ReadSettings(void) {
  const char* point = getenv("CRASH_POINT");
  while (point != NULL && pointCount < kMostPoints) {
    const int before = strncmp(point, "before:", 7) == 0;
    if (!before && strncmp(point, "after:", 6) != 0) break;
    const char* at = point + (before ? 7 : 6);
    const char* end = strchr(at, ',');
    size_t length = end != NULL ? (size_t)(end - at) : strlen(at);
    points[pointCount].before = before;
    if (*at >= '0' && *at <= '9') {
      points[pointCount].call = strtol(at, NULL, 10);
    } else {
      if (length >= kLongestCallName) length = kLongestCallName - 1;
      memcpy(points[pointCount].name, at, length);
    }
    ++pointCount;
    point = end != NULL ? end + 1 : NULL;
  }
  const char* sig = getenv("CRASH_SIGNAL");
  if (sig != NULL && strcmp(sig, "STOP") == 0) pointSignal = SIGSTOP;
  const char* trace = getenv("CRASH_TRACE");
  if (trace != NULL)
    traceFd = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* fail = getenv("CRASH_RENAMEAT2_ERRNO");
  if (fail != NULL) renameat2Errno = (int)strtol(fail, NULL, 10);
  const char* noLink = getenv("CRASH_LINK_ERRNO");
  if (noLink != NULL) linkErrno = (int)strtol(noLink, NULL, 10);
  const char* lockFail = getenv("CRASH_LOCK_ERRNO");
  if (lockFail != NULL) lockErrno = (int)strtol(lockFail, NULL, 10);
  const char* overNothing = getenv("CRASH_RENAME_OVER_NOTHING");
  if (overNothing != NULL) renameOverNothing = strcmp(overNothing, "1") == 0;
  const char* skip = getenv("CRASH_FSYNC_SKIP");
  if (skip != NULL) fsyncSkip = strtol(skip, NULL, 10);
  const char* failing = getenv("CRASH_FSYNC_FAIL");
  if (failing != NULL) {
    char* colon;
    fsyncFail = strtol(failing, &colon, 10);
    if (*colon == ':') fsyncFailErrno = (int)strtol(colon + 1, NULL, 10);
  }
  const char* gate = getenv("CRASH_GATE_FD");
  if (gate != NULL) {
    int fd = (int)strtol(gate, NULL, 10);
    char byte;
    while (syscall(SYS_read, fd, &byte, 1) != 0 && errno == EINTR) {
    }
    syscall(SYS_close, fd);
  }
}

/* The C library's own function behind this one; copied rather than cast,
 * as ISO C has no conversion from an object pointer to a function pointer. */
static void Find(void* real, size_t size, const char* name) {
  void* function = dlsym(RTLD_NEXT, name);
  if (function == NULL || size != sizeof function) abort();
  memcpy(real, &function, size);
}

static void Hit(void) {
  /* SIGKILL ends the process on the spot, as a power cut ends a program:
   * no handler, no exit code, no buffers flushed. */
  syscall(SYS_kill, syscall(SYS_getpid), pointSignal);
}

/* True when the call `call`, the process's callCount-th, is the next point
 * to stop at, right before it (`before`) or right after it. */
static int AtPoint(const char* call, int before) {
  if (nextPoint >= pointCount || points[nextPoint].before != before) return 0;
  const int at = points[nextPoint].call != 0 ? callCount == points[nextPoint].call
                                             : strcmp(call, points[nextPoint].name) == 0;
  if (at) ++nextPoint;
  return at;
}

static void Before(const char* call) {
  ++callCount;
  if (AtPoint(call, 1)) Hit();
}

static void Append(char** at, const char* end, const char* text) {
  while (*text != '\0' && *at < end) *(*at)++ = *text++;
}

/* `out` becomes `first`, `middle` and `last` one after another, cut at its
 * size. */
static void Concat(char* out, size_t size, const char* first, const char* middle, const char* last) {
  char* at = out;
  const char* end = out + size - 1;
  Append(&at, end, first);
  Append(&at, end, middle);
  Append(&at, end, last);
  *at = '\0';
}

/* What the descriptor `fd` names, or "" for none. */
static void PathOfDescriptor(int fd, char* out, size_t size) {
  char link[64];
  out[0] = '\0';
  if (fd == AT_FDCWD) {
    if (syscall(SYS_getcwd, out, size) < 0) out[0] = '\0';
    return;
  }
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long length = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  out[length > 0 ? length : 0] = '\0';
}

/* `path`, taken from the folder `dir`, made absolute, with the folder it lies
 * in resolved as the kernel resolves it (the name itself may not exist). */
static void Resolve(int dir, const char* path, char* out, size_t size) {
  char joined[PATH_MAX * 2];
  char base[PATH_MAX];
  out[0] = '\0';
  if (path == NULL || path[0] == '\0') return;
  if (path[0] == '/') {
    Concat(joined, sizeof joined, path, "", "");
  } else {
    PathOfDescriptor(dir, base, sizeof base);
    Concat(joined, sizeof joined, base, "/", path);
  }
  char* slash = strrchr(joined, '/');
  const char* last = slash + 1;
  if (strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || *last == '\0') {
    Concat(out, size, realpath(joined, base) != NULL ? base : joined, "", "");
    return;
  }
  *slash = '\0';
  if (realpath(joined[0] == '\0' ? "/" : joined, base) != NULL)
    Concat(out, size, strcmp(base, "/") == 0 ? "" : base, "/", last);
  else
    Concat(out, size, joined, "/", last);
}

static char firstPath[PATH_MAX * 2];
static char secondPath[PATH_MAX * 2];

static void ResolvePaths(int firstDir, const char* first, int secondDir, const char* second) {
  if (traceFd < 0) return;
  Resolve(firstDir, first, firstPath, sizeof firstPath);
  Resolve(secondDir, second, secondPath, sizeof secondPath);
}

static void ResolveDescriptor(int fd) {
  if (traceFd < 0) return;
  PathOfDescriptor(fd, firstPath, sizeof firstPath);
  secondPath[0] = '\0';
}

static void After(const char* call, const char* first, const char* second, long result, int error) {
  if (traceFd >= 0) {
    char line[4 * PATH_MAX + 1024];
    char number[64];
    char* at = line;
    const char* end = line + sizeof line - 1;
    snprintf(number, sizeof number, "%ld\t", callCount);
    Append(&at, end, number);
    Append(&at, end, call);
    Append(&at, end, "\t");
    Append(&at, end, first);
    Append(&at, end, "\t");
    Append(&at, end, second);
    snprintf(number, sizeof number, "\t%ld %d\t", result, result < 0 ? error : 0);
    Append(&at, end, number);
    Append(&at, end, firstPath);
    Append(&at, end, "\t");
    Append(&at, end, secondPath);
    Append(&at, end, "\n");
    syscall(SYS_write, traceFd, line, (size_t)(at - line));
  }
  if (AtPoint(call, 0)) Hit();
  errno = error;
}

/* What a call that a setting refuses gives, without being made. */
static int Refused(int error) {
  errno = error;
  return -1;
}

static const char* Number(char* buffer, size_t size, long value) {
  snprintf(buffer, size, "%ld", value);
  return buffer;
}

/* True when a rename that may replace is to answer as a file system that
 * renames over no file: its target exists. */
static int OverAFile(int toDir, const char* to) {
  struct stat status;
  return renameOverNothing && syscall(SYS_newfstatat, toDir, to, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) Find(&real, sizeof real, "renameat2");
  Before("renameat2");
  ResolvePaths(fromDir, from, toDir, to);
  int result = renameat2Errno != 0          ? Refused(renameat2Errno)
               : flags == 0 && OverAFile(toDir, to) ? Refused(EEXIST)
                                                    : real(fromDir, from, toDir, to, flags);
  After("renameat2", from, to, result, errno);
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) Find(&real, sizeof real, "renameat");
  Before("renameat");
  ResolvePaths(fromDir, from, toDir, to);
  int result = OverAFile(toDir, to) ? Refused(EEXIST) : real(fromDir, from, toDir, to);
  After("renameat", from, to, result, errno);
  return result;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) Find(&real, sizeof real, "rename");
  Before("rename");
  ResolvePaths(AT_FDCWD, from, AT_FDCWD, to);
  int result = OverAFile(AT_FDCWD, to) ? Refused(EEXIST) : real(from, to);
  After("rename", from, to, result, errno);
  return result;
}

int link(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) Find(&real, sizeof real, "link");
  Before("link");
  ResolvePaths(AT_FDCWD, from, AT_FDCWD, to);
  int result = linkErrno != 0 ? Refused(linkErrno) : real(from, to);
  After("link", from, to, result, errno);
  return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL) Find(&real, sizeof real, "linkat");
  Before("linkat");
  ResolvePaths(fromDir, from, toDir, to);
  int result = linkErrno != 0 ? Refused(linkErrno) : real(fromDir, from, toDir, to, flags);
  After("linkat", from, to, result, errno);
  return result;
}

int unlink(const char* name) {
  static int (*real)(const char*);
  if (real == NULL) Find(&real, sizeof real, "unlink");
  Before("unlink");
  ResolvePaths(AT_FDCWD, name, AT_FDCWD, NULL);
  int result = real(name);
  After("unlink", name, "", result, errno);
  return result;
}

int unlinkat(int dir, const char* name, int flags) {
  static int (*real)(int, const char*, int);
  if (real == NULL) Find(&real, sizeof real, "unlinkat");
  Before("unlinkat");
  ResolvePaths(dir, name, AT_FDCWD, NULL);
  int result = real(dir, name, flags);
  After("unlinkat", name, "", result, errno);
  return result;
}

int mkostemp(char* pattern, int flags) {
  static int (*real)(char*, int);
  if (real == NULL) Find(&real, sizeof real, "mkostemp");
  Before("mkostemp");
  int result = real(pattern, flags);
  int error = errno;
  ResolvePaths(AT_FDCWD, pattern, AT_FDCWD, NULL);
  After("mkostemp", pattern, "", result, error);
  return result;
}

/* The mode argument, which is there only when the flags create a file. */
#define MODE_ARGUMENT(flags, mode)                                                              \
  do {                                                                                          \
    va_list arguments;                                                                          \
    va_start(arguments, flags);                                                                 \
    mode = ((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0; \
    va_end(arguments);                                                                          \
  } while (0)

static int TracedOpen(const char* call, int dir, const char* name, int flags, mode_t mode) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) Find(&real, sizeof real, "openat");
  Before(call);
  int result = real(dir, name, flags, mode);
  int error = errno;
  ResolvePaths(dir, name, AT_FDCWD, NULL);
  char second[32];
  After(call, name, Number(second, sizeof second, flags), result, error);
  return result;
}

int openat(int dir, const char* name, int flags, ...) {
  mode_t mode;
  MODE_ARGUMENT(flags, mode);
  return TracedOpen("openat", dir, name, flags, mode);
}

int open(const char* name, int flags, ...) {
  mode_t mode;
  MODE_ARGUMENT(flags, mode);
  return TracedOpen("open", AT_FDCWD, name, flags, mode);
}

/* The names a program built with large-file support calls. */
int open64(const char* name, int flags, ...) __attribute__((alias("open")));
int openat64(int dir, const char* name, int flags, ...) __attribute__((alias("openat")));

enum { kTracedBytes = 2048 };

ssize_t write(int fd, const void* bytes, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) Find(&real, sizeof real, "write");
  Before("write");
  ResolveDescriptor(fd);
  ssize_t result = real(fd, bytes, size);
  int error = errno;
  /* The size, then the bytes written, in hexadecimal: what a file held can
   * be told from the trace even after it was removed. */
  char first[32], second[32 + 2 * kTracedBytes];
  Number(second, sizeof second, (long)size);
  if (traceFd >= 0 && result > 0) {
    static const char kDigits[] = "0123456789abcdef";
    char* at = second + strlen(second);
    *at++ = ' ';
    for (ssize_t i = 0; i < result && i < kTracedBytes; ++i) {
      unsigned char byte = ((const unsigned char*)bytes)[i];
      *at++ = kDigits[byte >> 4];
      *at++ = kDigits[byte & 15];
    }
    *at = '\0';
  }
  After("write", Number(first, sizeof first, fd), second, (long)result, error);
  return result;
}

int fchmod(int fd, mode_t mode) {
  static int (*real)(int, mode_t);
  if (real == NULL) Find(&real, sizeof real, "fchmod");
  Before("fchmod");
  ResolveDescriptor(fd);
  int result = real(fd, mode);
  char first[32], second[32];
  After("fchmod", Number(first, sizeof first, fd), Number(second, sizeof second, (long)mode), result, errno);
  return result;
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) Find(&real, sizeof real, "fsync");
  Before("fsync");
  ResolveDescriptor(fd);
  ++fsyncCount;
  const char* call = "fsync";
  int result;
  if (fsyncCount == fsyncSkip) {
    call = "fsync-skipped";
    result = 0;
  } else if (fsyncCount == fsyncFail) {
    result = Refused(fsyncFailErrno);
  } else {
    result = real(fd);
  }
  char first[32];
  After(call, Number(first, sizeof first, fd), "", result, errno);
  return result;
}

static const char* LockCommand(int command) {
  switch (command) {
    case F_OFD_SETLK:
      return "F_OFD_SETLK";
    case F_OFD_SETLKW:
      return "F_OFD_SETLKW";
    case F_SETLK:
      return "F_SETLK";
    case F_SETLKW:
      return "F_SETLKW";
    default:
      return NULL;
  }
}

static const char* LockType(short type) {
  return type == F_WRLCK ? "F_WRLCK" : type == F_RDLCK ? "F_RDLCK" : type == F_UNLCK ? "F_UNLCK" : "?";
}

/* Only the commands that set a lock are counted and traced; every other
 * command (and the C library's own use) passes through untouched. */
int fcntl(int fd, int command, ...) {
  static int (*real)(int, int, ...);
  if (real == NULL) Find(&real, sizeof real, "fcntl");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  const char* name = LockCommand(command);
  if (name == NULL) return real(fd, command, argument);
  const struct flock* lock = argument;
  Before("fcntl");
  ResolveDescriptor(fd);
  int result = lockErrno != 0 && lock->l_type != F_UNLCK ? Refused(lockErrno) : real(fd, command, argument);
  int error = errno;
  char first[32], second[64];
  Concat(second, sizeof second, name, " ", LockType(lock->l_type));
  After("fcntl", Number(first, sizeof first, fd), second, result, error);
  return result;
}

int fcntl64(int fd, int command, ...) __attribute__((alias("fcntl")));

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) Find(&real, sizeof real, "close");
  Before("close");
  ResolveDescriptor(fd);
  int result = real(fd);
  char first[32];
  After("close", Number(first, sizeof first, fd), "", result, errno);
  return result;
}
