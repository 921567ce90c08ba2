/* Time from start until a program's window is mapped, from X events.
 *
 *   mapwait hold
 *       Stays connected to the X server until killed, so that the server
 *       never resets between the programs measured. Prints "ready" once a
 *       window manager owns the screen.
 *   mapwait RUNS WARMUP TITLE PROGRAM [ARGUMENT...]
 *       Starts PROGRAM WARMUP + RUNS times, one at a time, and times each run
 *       from just before the fork until the MapNotify of a top-level window
 *       whose _NET_WM_NAME or WM_NAME is TITLE; then kills the program.
 *       Prints one line for each run after the warmup: the time in
 *       milliseconds and the program's peak resident size in KiB.
 *
 * The window of a new client is created as a child of the root, so the
 * CreateNotify on the root names it; structure events selected on that
 * window then bring its MapNotify wherever the window manager reparents it.
 * Events arrive as they happen: no polling of the window tree.
 *
 * The peak resident size counts the pages the child shared with this helper
 * between the fork and the exec too; against a desktop toolkit's tens of MiB
 * that is small. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

enum { kMaxWindows = 256, kTimeoutMs = 30000 };

static xcb_connection_t* connection;
static xcb_window_t root;
static xcb_atom_t netWmName, utf8String;

static double NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static void Die(const char* message) {
  fprintf(stderr, "mapwait: %s\n", message);
  exit(2);
}

static xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, (uint16_t)strlen(name), name), NULL);
  if (reply == NULL) Die("cannot intern an atom");
  xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

static int PropertyIs(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const char* text) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), NULL);
  if (reply == NULL) return 0;
  int length = xcb_get_property_value_length(reply);
  int same = length == (int)strlen(text) && memcmp(xcb_get_property_value(reply), text, (size_t)length) == 0;
  free(reply);
  return same;
}

static int TitleIs(xcb_window_t window, const char* title) {
  return PropertyIs(window, netWmName, utf8String, title) ||
         PropertyIs(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
}

static void WaitForWindowManager(void) {
  xcb_atom_t selection = Atom("WM_S0");
  for (int tries = 0; tries < 1000; ++tries) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), NULL);
    int owned = reply != NULL && reply->owner != XCB_NONE;
    free(reply);
    if (owned) return;
    usleep(10000);
  }
  Die("no window manager took the screen");
}

static void Drain(void) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), NULL));
  xcb_generic_event_t* event;
  while ((event = xcb_poll_for_event(connection)) != NULL) free(event);
}

/* One run: milliseconds until the window titled `title` is mapped, and the
 * child's peak resident size in KiB. */
static double TimeOneRun(char** command, const char* title, long* peakKiB) {
  xcb_window_t windows[kMaxWindows];
  int count = 0;
  Drain();

  double start = NowMs();
  pid_t child = fork();
  if (child < 0) Die("fork failed");
  if (child == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    execvp(command[0], command);
    _exit(127);
  }
  setpgid(child, child);

  double mapped = -1;
  struct pollfd wait = {.fd = xcb_get_file_descriptor(connection), .events = POLLIN};
  while (mapped < 0) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == NULL) {
      if (xcb_connection_has_error(connection)) Die("the X connection broke");
      int status;
      if (waitpid(child, &status, WNOHANG) == child) Die("the program ended before its window was mapped");
      if (NowMs() - start > kTimeoutMs) Die("no window was mapped in time");
      poll(&wait, 1, 100);
      continue;
    }
    double at = NowMs();
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        xcb_create_notify_event_t* created = (xcb_create_notify_event_t*)event;
        if (created->parent != root || created->override_redirect || count == kMaxWindows) break;
        windows[count++] = created->window;
        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, created->window, XCB_CW_EVENT_MASK, &mask);
        /* A window mapped before the selection took effect is caught here. */
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, created->window), NULL);
        if (attributes != NULL && attributes->map_state != XCB_MAP_STATE_UNMAPPED &&
            TitleIs(created->window, title))
          mapped = NowMs();
        free(attributes);
        break;
      }
      case XCB_MAP_NOTIFY: {
        xcb_map_notify_event_t* map = (xcb_map_notify_event_t*)event;
        for (int i = 0; i < count; ++i)
          if (windows[i] == map->window && TitleIs(map->window, title)) mapped = at;
        break;
      }
      default:
        break;
    }
    free(event);
  }

  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  int status;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  *peakKiB = usage.ru_maxrss;
  return mapped - start;
}

int main(int argc, char** argv) {
  int screenNumber = 0;
  connection = xcb_connect(NULL, &screenNumber);
  if (xcb_connection_has_error(connection)) Die("cannot connect to the X server");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  root = screens.data->root;

  if (argc == 2 && strcmp(argv[1], "hold") == 0) {
    WaitForWindowManager();
    printf("ready\n");
    fflush(stdout);
    for (;;) pause();
  }
  if (argc < 5) Die("usage: mapwait hold | mapwait RUNS WARMUP TITLE PROGRAM [ARGUMENT...]");
  int runs = atoi(argv[1]), warmup = atoi(argv[2]);
  const char* title = argv[3];
  if (runs < 1 || warmup < 0) Die("RUNS must be at least 1 and WARMUP at least 0");

  netWmName = Atom("_NET_WM_NAME");
  utf8String = Atom("UTF8_STRING");
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  Drain();

  for (int i = -warmup; i < runs; ++i) {
    long peak;
    double ms = TimeOneRun(argv + 4, title, &peak);
    if (i >= 0) printf("%.3f %ld\n", ms, peak);
  }
  return 0;
}
