/* Test-only library, loaded into the program with LD_PRELOAD. It stands in
 * front of the C library's calls that change files (renameat2, renameat,
 * rename, linkat, link, unlinkat, unlink, openat with O_CREAT, mkostemp,
 * write, fchmod, fsync, close), counts them in the order the process makes
 * them, and can
 *   - append one line per call to a trace file (CRASH_TRACE=/absolute/path):
 *     "<n>\t<call>\t<first argument>\t<second argument>\t<result>\n";
 *   - stop the process with a signal right before or right after the Nth
 *     call (CRASH_POINT=before:N or after:N; CRASH_SIGNAL=KILL, the default,
 *     or STOP, which lets a test run something else in between and then
 *     continue the process);
 *   - make renameat2 fail with a given errno without calling it
 *     (CRASH_RENAMEAT2_ERRNO=22 for EINVAL), as a file system without
 *     RENAME_NOREPLACE does, and linkat and link the same way
 *     (CRASH_LINK_ERRNO=1 for EPERM), as FAT and exFAT refuse links;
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
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long callCount;
static long pointCall;   /* 0: no crash point */
static int pointBefore;  /* 1: before the call, 0: after it */
static int pointSignal = SIGKILL;
static int traceFd = -1;
static int renameat2Errno;
static int linkErrno;

__attribute__((constructor)) static void ReadSettings(void) {
  const char* point = getenv("CRASH_POINT");
  if (point != NULL) {
    if (strncmp(point, "before:", 7) == 0) {
      pointBefore = 1;
      pointCall = strtol(point + 7, NULL, 10);
    } else if (strncmp(point, "after:", 6) == 0) {
      pointCall = strtol(point + 6, NULL, 10);
    }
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

static void Before(void) {
  ++callCount;
  if (pointBefore && callCount == pointCall) Hit();
}

static void Append(char** at, const char* end, const char* text) {
  while (*text != '\0' && *at < end) *(*at)++ = *text++;
}

static void After(const char* call, const char* first, const char* second, long result, int error) {
  if (traceFd >= 0) {
    char line[8192];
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
    snprintf(number, sizeof number, "\t%ld %d\n", result, result < 0 ? error : 0);
    Append(&at, end, number);
    syscall(SYS_write, traceFd, line, (size_t)(at - line));
  }
  if (!pointBefore && callCount == pointCall) Hit();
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

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) Find(&real, sizeof real, "renameat2");
  Before();
  int result = renameat2Errno != 0 ? Refused(renameat2Errno) : real(fromDir, from, toDir, to, flags);
  After("renameat2", from, to, result, errno);
  return result;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) Find(&real, sizeof real, "rename");
  Before();
  int result = real(from, to);
  After("rename", from, to, result, errno);
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) Find(&real, sizeof real, "renameat");
  Before();
  int result = real(fromDir, from, toDir, to);
  After("renameat", from, to, result, errno);
  return result;
}

int link(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (real == NULL) Find(&real, sizeof real, "link");
  Before();
  int result = linkErrno != 0 ? Refused(linkErrno) : real(from, to);
  After("link", from, to, result, errno);
  return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL) Find(&real, sizeof real, "linkat");
  Before();
  int result = linkErrno != 0 ? Refused(linkErrno) : real(fromDir, from, toDir, to, flags);
  After("linkat", from, to, result, errno);
  return result;
}

int unlinkat(int dir, const char* name, int flags) {
  static int (*real)(int, const char*, int);
  if (real == NULL) Find(&real, sizeof real, "unlinkat");
  Before();
  int result = real(dir, name, flags);
  After("unlinkat", name, "", result, errno);
  return result;
}

/* Only an open that may create a file changes one; the others pass. */
int openat(int dir, const char* name, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (real == NULL) Find(&real, sizeof real, "openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = (mode_t)va_arg(arguments, int);
    va_end(arguments);
  }
  if (!(flags & O_CREAT)) return real(dir, name, flags, mode);
  Before();
  int result = real(dir, name, flags, mode);
  After("openat", name, "", result, errno);
  return result;
}

int unlink(const char* name) {
  static int (*real)(const char*);
  if (real == NULL) Find(&real, sizeof real, "unlink");
  Before();
  int result = real(name);
  After("unlink", name, "", result, errno);
  return result;
}

int mkostemp(char* pattern, int flags) {
  static int (*real)(char*, int);
  if (real == NULL) Find(&real, sizeof real, "mkostemp");
  Before();
  int result = real(pattern, flags);
  After("mkostemp", pattern, "", result, errno);
  return result;
}

ssize_t write(int fd, const void* bytes, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) Find(&real, sizeof real, "write");
  Before();
  ssize_t result = real(fd, bytes, size);
  char first[32], second[32];
  After("write", Number(first, sizeof first, fd), Number(second, sizeof second, (long)size), (long)result, errno);
  return result;
}

int fchmod(int fd, mode_t mode) {
  static int (*real)(int, mode_t);
  if (real == NULL) Find(&real, sizeof real, "fchmod");
  Before();
  int result = real(fd, mode);
  char first[32], second[32];
  After("fchmod", Number(first, sizeof first, fd), Number(second, sizeof second, (long)mode), result, errno);
  return result;
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) Find(&real, sizeof real, "fsync");
  Before();
  int result = real(fd);
  char first[32];
  After("fsync", Number(first, sizeof first, fd), "", result, errno);
  return result;
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) Find(&real, sizeof real, "close");
  Before();
  int result = real(fd);
  char first[32];
  After("close", Number(first, sizeof first, fd), "", result, errno);
  return result;
}
