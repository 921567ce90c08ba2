/* The limit of a switch: the system calls that one switch needs, and nothing
 * else. Statically linked, so that no dynamic loader runs before them.
 *
 * Run from the game's folder with the skin's name as its argument, like
 * ruxo-skins. It enters "Lgr", takes the folder's lock (flock on the folder
 * itself) and reads the folder's entries as the search for a killed run's
 * leftovers does, reads the record, makes the existence tests,
 * parks the outgoing skin and puts the chosen one in use with two renames that
 * never replace, writes the record to a temporary file with the old record's
 * mode, flushes it to disk, renames it over the record, flushes the folder,
 * releases the lock and goes back to the start folder. The rules for the names are the same as ruxo-skins', so run
 * again and again it alternates between the skin and the stock skin, and
 * every run is a real switch.
 *
 * What ruxo-skins adds for a switch that can fail (undoing, the notice) is
 * left out: any failure ends the run with status 1, which hyperfine reports. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxName = 4096 };

static int Exists(const char* name) {
  struct stat status;
  return name[0] != '\0' && stat(name, &status) == 0 && !S_ISDIR(status.st_mode);
}

int main(int argc, char** argv) {
  char start[kMaxName];
  if (argc < 2 || strlen(argv[1]) + 4 >= kMaxName) return 1;
  if (getcwd(start, sizeof start) == NULL || chdir("Lgr") != 0) return 1;

  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || flock(folder, LOCK_EX | LOCK_NB) != 0) return 1;
  DIR* listing = opendir(".");
  if (listing == NULL) return 1;
  while (readdir(listing) != NULL) {
  }
  closedir(listing);

  char chosen[kMaxName];
  strcpy(chosen, argv[1]);
  if (strchr(chosen, '.') == NULL) strcat(chosen, ".lgr");
  if (!Exists(chosen) || strcmp(chosen, "default.lgr") == 0) strcpy(chosen, "default.xlgr");

  char active[kMaxName];
  struct stat record;
  int file = open("ActLgr.xdt", O_RDONLY | O_CLOEXEC);
  if (file < 0 || fstat(file, &record) != 0) return 1;
  ssize_t got = read(file, active, sizeof active - 1);
  if (got < 0 || close(file) != 0) return 1;
  active[got] = '\0';
  active[strcspn(active, "\r\x1a")] = '\0';
  if (strcmp(active, "default.lgr") == 0) strcpy(active, "default.xlgr");
  if (Exists(active)) strcpy(active, "unknown.lgr");

  if (renameat2(AT_FDCWD, "default.lgr", AT_FDCWD, active, RENAME_NOREPLACE) != 0) return 1;
  if (renameat2(AT_FDCWD, chosen, AT_FDCWD, "default.lgr", RENAME_NOREPLACE) != 0) return 1;

  size_t length = strlen(chosen);
  memcpy(chosen + length, "\r\n", 2);
  char temporary[] = ".ActLgr.xdt-XXXXXX";
  file = mkostemp(temporary, O_CLOEXEC);
  if (file < 0) return 1;
  if (write(file, chosen, length + 2) != (ssize_t)(length + 2)) return 1;
  if (fchmod(file, record.st_mode & 07777) != 0 || fsync(file) != 0 || close(file) != 0) return 1;
  if (rename(temporary, "ActLgr.xdt") != 0) return 1;

  int flushed = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (flushed < 0 || fsync(flushed) != 0 || close(flushed) != 0 || close(folder) != 0) return 1;

  return chdir(start) == 0 ? 0 : 1;
}
