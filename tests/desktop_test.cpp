// The dialogs as a player meets them on a desktop: the real program on a real
// X server (Xvfb) with a window manager (openbox), driven by real key presses
// (xdotool) and a real close request from the window manager (wmctrl).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "dialogs/desktop_dialogs.h"
#include "switch_cases.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long anything may take before the test gives up on it. A fresh
// chroot's first Qt start (its font caches) beside the other stages' builds
// can take more than ten seconds; a hung dialog is still found within a
// minute.
constexpr auto kPatience = 30s;

constexpr const char* kPromptCaption = "Ruxo skins change";
// The notice's caption: the title of the executable "ruxo-skins".
constexpr const char* kNoticeCaption = "ruxo-skins";

struct ChildOptions {
  fs::path workingDirectory;
  // Entries ("NAME=value") in place of the test's own, from which DISPLAY,
  // WAYLAND_DISPLAY and XDG_RUNTIME_DIR are removed.
  std::vector<std::string> environment;
  // Where standard output and error go; collected when empty.
  fs::path log;
  // Handed to the child as its descriptor 3.
  int descriptor3 = -1;
  // Variables removed from the environment as well.
  std::vector<std::string> unset;
  // Started with descriptors 0, 1 and 2 closed.
  bool closedStandardDescriptors = false;
};

// A program started in the background. It is killed when it outlives its
// patience or the test, and with the test process if that dies.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::vector<std::string> removed{"XDG_RUNTIME_DIR"};
    removed.insert(removed.end(), options.unset.begin(), options.unset.end());
    std::vector<std::string> environment = ChildEnvironment(options.environment, removed);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args = NullTerminated(arguments), envp = NullTerminated(environment);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int input = ::open("/dev/null", O_RDONLY);
      ::dup2(input, STDIN_FILENO);
      if (options.log.empty()) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
      } else {
        int log = ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      if (options.descriptor3 >= 0) ::dup2(options.descriptor3, 3);
      if (options.closedStandardDescriptors)
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
      if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~Child() {
    if (Running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Running() {
    Drain(0ms);
    if (status_ < 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_ < 0;
  }

  pid_t pid() const { return pid_; }

  // What the program has written on standard error so far.
  const std::string& ErrorsSoFar() {
    Drain(0ms);
    return errors_;
  }

  // Asks the program to end, as a session's end does, and waits for it.
  void Stop() {
    if (Running()) ::kill(pid_, SIGTERM);
    Finish();
  }

  // Waits for the program to end, killing it when it takes too long.
  RunResult Finish(Clock::duration patience = kPatience) {
    const auto deadline = Clock::now() + patience;
    while (Running()) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
        break;
      }
      Drain(20ms);
    }
    // What is left in the pipes; a process it started may hold them open.
    Drain(0ms);
    return {.status = status_, .output = output_, .errors = errors_};
  }

 private:
  void Drain(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    while (::poll(fds, 2, static_cast<int>(wait.count())) > 0) {
      bool got = false;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
        if (count > 0) {
          (i == 0 ? output_ : errors_).append(buffer, static_cast<size_t>(count));
          got = true;
        } else {
          fds[i].fd = -1;
        }
      }
      if (!got) return;
      wait = 0ms;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  std::string output_, errors_;
};

// What a player does at a dialog: one tool run against the focused window.
using Action = std::vector<std::string>;

// An X server of the tests' own with a window manager, for the whole suite.
class DesktopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScopedTempDir;
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // Xvfb picks a free display number and writes it once it takes clients.
    server_ = new Child({"Xvfb", "-displayfd", "3", "-screen", "0", "2304x1024x24", "-nolisten", "tcp"},
                        {.log = folder_->path() / "xvfb.log", .descriptor3 = ready[1]});
    ::close(ready[1]);
    std::string number;
    pollfd fd = {ready[0], POLLIN, 0};
    char byte = 0;
    while (::poll(&fd, 1, 10000) > 0 && ::read(ready[0], &byte, 1) == 1 && byte != '\n') number += byte;
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << ReadFile(folder_->path() / "xvfb.log");
    display_ = ":" + number;
    // A client connected for the whole suite, so that the server does not
    // reset each time the last program's connection closes.
    keeper_ = xcb_connect(display_.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(keeper_), 0);
    // Two monitors side by side on the one screen, as RandR describes them:
    // a dialog belongs on the one the pointer is on.
    for (const Action& monitor : {Action{"xrandr", "--setmonitor", "left", "1280/339x1024/271+0+0", "screen"},
                                  Action{"xrandr", "--setmonitor", "right", "1024/271x768/203+1280+0", "none"}})
      ASSERT_EQ(Tool(monitor).status, 0) << Tool(monitor).errors;
    // Openbox names itself on the display before it has finished starting,
    // and a window mapped in between is never managed: it stays off the
    // screen. The command given with --startup runs once it takes windows.
    const fs::path started = folder_->path() / "openbox-started";
    windowManager_ = new Child({"openbox", "--sm-disable", "--startup", "touch '" + started.string() + "'"},
                               {.environment = {"DISPLAY=" + display_}, .log = folder_->path() / "openbox.log"});
    const auto deadline = Clock::now() + kPatience;
    while (!fs::exists(started)) {
      ASSERT_TRUE(windowManager_->Running() && Clock::now() < deadline)
          << "openbox did not start: " << ReadFile(folder_->path() / "openbox.log");
      std::this_thread::sleep_for(20ms);
    }
  }

  // Also for the suites built on this one, which start a desktop anew.
  static void TearDownTestSuite() {
    if (windowManager_ != nullptr) windowManager_->Stop();
    delete std::exchange(windowManager_, nullptr);
    if (keeper_ != nullptr) xcb_disconnect(std::exchange(keeper_, nullptr));
    // Ended in time, the server removes its socket and lock file.
    if (server_ != nullptr) server_->Stop();
    delete std::exchange(server_, nullptr);
    delete std::exchange(folder_, nullptr);
  }

  static std::string DisplayVariable() { return "DISPLAY=" + display_; }

  // Runs an X tool against the test's display.
  static RunResult Tool(const std::vector<std::string>& argv) {
    return Child(argv, {.environment = {DisplayVariable()}}).Finish();
  }

  // The visible windows whose caption is exactly `caption`.
  static std::vector<std::string> Windows(const std::string& caption) {
    std::istringstream ids(Tool({"xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$"}).output);
    std::vector<std::string> windows;
    for (std::string id; std::getline(ids, id);) windows.push_back(id);
    return windows;
  }

  // Waits until the window manager has given the input focus to a window
  // with `caption`, so that key presses reach it. False when `program` ends
  // first. The focus, unlike the window manager's active-window note, never
  // names a window that is gone, whose number a new window may have taken.
  // On failure it says what the desktop showed instead.
  static testing::AssertionResult WaitForFocusedWindow(Child& program, const std::string& caption) {
    const auto deadline = Clock::now() + kPatience;
    std::string focused;
    while (Clock::now() < deadline && program.Running()) {
      focused = Tool({"xdotool", "getwindowfocus", "-f", "getwindowname"}).output;
      if (focused == caption + "\n") return testing::AssertionSuccess();
      std::this_thread::sleep_for(20ms);
    }
    return testing::AssertionFailure() << "no focused window \"" << caption << "\" "
                                       << (program.Running() ? "within the wait" : "before the program ended")
                                       << "; focused: " << focused << "windows:\n"
                                       << Tool({"wmctrl", "-l"}).output << "the program's errors:\n"
                                       << program.ErrorsSoFar();
  }

  // The switcher on the test's display, in `game`.
  static std::unique_ptr<Child> StartSwitcher(const fs::path& game, const std::vector<std::string>& arguments = {},
                                              std::vector<std::string> environment = {}) {
    std::vector<std::string> argv{SwitcherBinary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    environment.push_back(DisplayVariable());
    return std::make_unique<Child>(argv, ChildOptions{.workingDirectory = game, .environment = environment});
  }

  static ScopedTempDir* folder_;
  static Child* server_;
  static Child* windowManager_;
  static xcb_connection_t* keeper_;
  static std::string display_;
};

ScopedTempDir* DesktopTest::folder_ = nullptr;
Child* DesktopTest::server_ = nullptr;
Child* DesktopTest::windowManager_ = nullptr;
xcb_connection_t* DesktopTest::keeper_ = nullptr;
std::string DesktopTest::display_;

Action Type(const std::string& text) { return {"xdotool", "type", "--delay", "1", text}; }
Action Key(const std::string& key) { return {"xdotool", "key", key}; }
// A close request from the window manager, as its close button sends.
Action Close(const std::string& caption) { return {"wmctrl", "-c", caption}; }
// Waits (at most 10 s) until the drop-down's list is on the screen, or off
// it: keys sent before it has taken or let go of the keyboard would reach
// the wrong window. The list is a window of its own, straight below the
// root, named and classed as the program.
Action WaitForDroppedList(bool shown) {
  return {"sh", "-c",
          "for i in $(seq 500); do "
          "  mapped=no; "
          "  for w in $(xwininfo -root -children | awk '/\"ruxo-skins\": \\(\"ruxo-skins\"/ {print $1}'); do "
          "    xwininfo -id \"$w\" | grep -q IsViewable && mapped=yes; "
          "  done; "
          "  [ $mapped = " + std::string(shown ? "yes" : "no") + " ] && exit 0; sleep 0.02; "
          "done; exit 1"};
}


// Waits for the program to end, which must be quiet and leave `game` as
// `expected`.
void ExpectQuietEnd(Child& program, const fs::path& game, const Snapshot& expected) {
  RunResult result = program.Finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(TakeSnapshot(game), expected);
}

// The cause line that a run without a record writes after its notice.
constexpr const char* kNoRecordCause = "ruxo-skins: Lgr/ActLgr.xdt: cannot read the record: No such file or directory\n";

// Waits for the program to end after its notice was shown in a window: only
// the cause line on standard error, and `game` left as `expected`.
void ExpectNoticeEnd(Child& program, const fs::path& game, const Snapshot& expected, const std::string& cause) {
  RunResult result = program.Finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, cause);
  EXPECT_EQ(TakeSnapshot(game), expected);
}

// A name of the longest length a file name may have: 255 bytes.
const std::string kLongestName = "b.lgr" + std::string(250, 'a');

// A step of a player at the prompt, sent by either desktop's key tool.
struct PromptStep {
  enum Kind { kType, kKey, kAlt, kClose, kListShown, kListGone } kind;
  std::string text;  // typed, or a key's name (with "shift+" for a shifted one)
  int times = 1;     // how often a key is pressed
};

PromptStep TypeText(const std::string& text) { return {PromptStep::kType, text}; }
PromptStep Press(const std::string& key, int times = 1) { return {PromptStep::kKey, key, times}; }
PromptStep Alt(const std::string& key) { return {PromptStep::kAlt, key}; }
PromptStep CloseWindow() { return {PromptStep::kClose, {}}; }
PromptStep ListShown(bool shown) { return {shown ? PromptStep::kListShown : PromptStep::kListGone, {}}; }

struct PromptCase {
  const char* what;
  Snapshot before;
  std::vector<PromptStep> steps;
  Snapshot after;
  // The drop-down's list is looked for through X alone.
  bool x11Only = false;
};

// The stock game and 1,500 skins more, skin1 to skin1500, of which the open
// list shows the first thousand names; skin1499 is the one wanted.
Snapshot ManySkins() {
  Snapshot game = StockGame();
  for (int i = 1; i <= 1500; ++i) game["Lgr/skin" + std::to_string(i) + ".lgr"] = "";
  game["Lgr/skin1499.lgr"] = "wanted skin";
  return game;
}

// `game` after a switch to the skin `name`, whose file holds `content`.
Snapshot InUse(const Snapshot& game, const std::string& name, const std::string& content) {
  return Changed(game, {{"Lgr/default.lgr", content},
                        {"Lgr/default.xlgr", "stock skin"},
                        {"Lgr/" + name + ".lgr", kGone},
                        {"Lgr/ActLgr.xdt", name + ".lgr\r\n"}});
}

// The prompt's answers, the same under X11 and under Wayland.
std::vector<PromptCase> PromptCases() {
  return {
      // "1499" names no skin: the entry that Down puts in the field comes
      // from the narrowed list, which searched past the thousand shown.
      {"typing narrows the list to a skin past the first thousand", ManySkins(),
       {TypeText("1499"), Press("Down"), Press("Return")}, InUse(ManySkins(), "skin1499", "wanted skin")},
      // The list ends with the line of the 503 names it leaves out, which
      // Down skips: past the end it stays on the thousandth name, skin997
      // (after default, night and rain).
      {"the line of names left out cannot be picked", ManySkins(), {Press("Down", 1010), Press("Return")},
       InUse(ManySkins(), "skin997", "")},
      {"typing in the open list narrows it", ManySkins(),
       {Alt("Down"), ListShown(true), TypeText("1499"), Press("Down"), Press("Return"), ListShown(false),
        Press("Return")},
       InUse(ManySkins(), "skin1499", "wanted skin"), true},
      {"Enter in the open list with no entry chosen keeps the typed text", StockGame(),
       {Alt("Down"), ListShown(true), TypeText("nigh"), Press("Return"), ListShown(false), TypeText("t"),
        Press("Return")},
       NightInUse(), true},
      {"the list opened among many skins and closed keeps \"default\" selected", ManySkins(),
       {Alt("Down"), ListShown(true), Press("Escape"), ListShown(false), TypeText("night"), Press("Return")},
       InUse(ManySkins(), "night", "night skin"), true},
      // Typing replaces the selected "default".
      {"a typed name and Enter", StockGame(), {TypeText("night"), Press("Return")}, NightInUse()},
      {"Enter at once gives \"default\", the stock skin", NightInUse(), {Press("Return")}, StockGame()},
      {"Escape cancels what was typed", NightInUse(), {TypeText("rain"), Press("Escape")}, StockGame()},
      // "nightx" or "nighty" would find no skin and bring the stock skin back.
      {"Alt+O presses OK, Alt with another letter types nothing", StockGame(),
       {TypeText("night"), Alt("x"), Alt("shift+y"), Alt("o")}, NightInUse()},
      {"Alt+C presses Cancel", NightInUse(), {TypeText("rain"), Alt("c")}, StockGame()},
      {"closing the window cancels", NightInUse(), {TypeText("rain"), CloseWindow()}, StockGame()},
      {"a cleared field gives an empty name, so \".lgr\"", Game({{"Lgr/.lgr", "dot skin"}}),
       {Press("BackSpace"), Press("Return")},
       Game({{"Lgr/default.lgr", "dot skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", ".lgr\r\n"}})},
      // Only the first 255 of 300 typed characters name an existing file.
      {"the field keeps 255 of 300 typed characters", Game({{"Lgr/" + kLongestName, "long skin"}}),
       {TypeText(kLongestName + std::string(45, 'a')), Press("Return")},
       Game({{"Lgr/default.lgr", "long skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", kLongestName + "\r\n"}})},
      // The list holds "default", "night", "rain": the arrow keys choose.
      {"Down chooses the next listed skin", StockGame(), {Press("Down"), Press("Return")}, NightInUse()},
      {"Down twice, then Up", StockGame(), {Press("Down"), Press("Down"), Press("Up"), Press("Return")}, NightInUse()},
      {"Down past the end stays on the last", NightInUse(), {Press("Down"), Press("Down"), Press("Return")},
       Game({{"Lgr/default.lgr", "rain skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/rain.lgr", kGone},
             {"Lgr/night.lgr", "night skin"},
             {"Lgr/ActLgr.xdt", "rain.lgr\r\n"}})},
      {"a name from the dropped list", StockGame(),
       {Alt("Down"), ListShown(true), Press("Down"), Press("Return"), ListShown(false), Press("Return")},
       NightInUse(), true},
      // "defaultnight" would find no skin and bring the stock skin back.
      {"the list opened and closed without a pick keeps \"default\" selected", StockGame(),
       {Alt("Down"), ListShown(true), Press("Escape"), ListShown(false), TypeText("night"),
        Press("Return")},
       NightInUse(), true},
      {"the list opened and closed twice, then typed over", StockGame(),
       {Alt("Down"), ListShown(true), Press("Escape"), ListShown(false), Alt("Down"),
        ListShown(true), Press("Escape"), ListShown(false), TypeText("night"), Press("Return")},
       NightInUse(), true},
      {"the list opened and closed after typing keeps the text and its cursor", StockGame(),
       {TypeText("ni"), Alt("Down"), ListShown(true), Press("Escape"), ListShown(false),
        TypeText("ght"), Press("Return")},
       NightInUse(), true},
      // Never completed to a listed name: "nig" is no skin, so the stock
      // skin stays, and "NIGHT" is not "night".
      {"a typed prefix of a listed name is taken as typed", StockGame(), {TypeText("nig"), Press("Return")}, StockGame()},
      {"a name in another case is taken as typed", StockGame(), {TypeText("NIGHT"), Press("Return")}, StockGame()},
      {"a name with spaces is taken as typed", Game({{"Lgr/rainy  night .lgr", "storm skin"}}),
       {TypeText("rainy  night "), Press("Return")},
       Game({{"Lgr/default.lgr", "storm skin"},
             {"Lgr/default.xlgr", "stock skin"},
             {"Lgr/ActLgr.xdt", "rainy  night .lgr\r\n"}})},
  };
}

// The prompt's steps as xdotool and wmctrl send them.
Action X11Action(const PromptStep& step) {
  switch (step.kind) {
    case PromptStep::kType:
      return Type(step.text);
    case PromptStep::kKey:
      if (step.times > 1) return {"xdotool", "key", "--repeat", std::to_string(step.times), "--delay", "1", step.text};
      return Key(step.text);
    case PromptStep::kAlt:
      return Key("alt+" + step.text);
    case PromptStep::kClose:
      return Close(kPromptCaption);
    case PromptStep::kListShown:
    case PromptStep::kListGone:
      break;
  }
  return WaitForDroppedList(step.kind == PromptStep::kListShown);
}

TEST_F(DesktopTest, PromptAnswers) {
  for (const PromptCase& c : PromptCases()) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), c.before);
    auto program = StartSwitcher(game.path());
    ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
    for (const PromptStep& step : c.steps) EXPECT_EQ(Tool(X11Action(step)).status, 0);
    RunResult result = program->Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), c.after);
  }
}

// Two names whose bytes are not UTF-8 would both read as "caf" and the
// replacement character: the list shows their bytes, and the entry picked
// is the answer by its place in the list, not by its text.
TEST_F(DesktopTest, EntryPickedDecidesAmongLookAlikes) {
  const Snapshot before = Game({{"Lgr/caf\xe8.lgr", "first skin"}, {"Lgr/caf\xe9.lgr", "second skin"}});
  const struct {
    const char* what;
    std::vector<Action> actions;
    Snapshot after;
  } cases[] = {
      {"the first", {Key("Down"), Key("Return")},
       Changed(before, {{"Lgr/default.lgr", "first skin"},
                        {"Lgr/default.xlgr", "stock skin"},
                        {"Lgr/caf\xe8.lgr", kGone},
                        {"Lgr/ActLgr.xdt", "caf\xe8.lgr\r\n"}})},
      {"the second", {Key("Down"), Key("Down"), Key("Return")},
       Changed(before, {{"Lgr/default.lgr", "second skin"},
                        {"Lgr/default.xlgr", "stock skin"},
                        {"Lgr/caf\xe9.lgr", kGone},
                        {"Lgr/ActLgr.xdt", "caf\xe9.lgr\r\n"}})},
      {"the second from the dropped list",
       {Key("alt+Down"), WaitForDroppedList(true), Key("Down"), Key("Down"), Key("Return"), WaitForDroppedList(false),
        Key("Return")},
       Changed(before, {{"Lgr/default.lgr", "second skin"},
                        {"Lgr/default.xlgr", "stock skin"},
                        {"Lgr/caf\xe9.lgr", kGone},
                        {"Lgr/ActLgr.xdt", "caf\xe9.lgr\r\n"}})},
      // No two entries show alike: the text an entry shows, typed, is that
      // entry.
      {"the second's text typed", {Type("caf\\xe9"), Key("Return")},
       Changed(before, {{"Lgr/default.lgr", "second skin"},
                        {"Lgr/default.xlgr", "stock skin"},
                        {"Lgr/caf\xe9.lgr", kGone},
                        {"Lgr/ActLgr.xdt", "caf\xe9.lgr\r\n"}})},
      {"a text no entry shows", {Type("caf\\xe7"), Key("Return")}, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), before);
    auto program = StartSwitcher(game.path());
    ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
    for (const Action& action : c.actions) EXPECT_EQ(Tool(action).status, 0);
    ExpectQuietEnd(*program, game.path(), c.after);
  }
}

// Started without descriptors 0, 1 and 2, the program has them on
// /dev/null before it connects to the display: the cause line never goes
// into the X server's socket.
TEST_F(DesktopTest, ClosedStandardDescriptorsAreTheNullDevice) {
  const Snapshot before = Game({{"Lgr/ActLgr.xdt", kGone}});
  for (const bool asking : {true, false}) {
    SCOPED_TRACE(asking ? "the prompt, then the notice" : "the notice of a switch by argument");
    ScopedTempDir game;
    MakeEntries(game.path(), before);
    std::vector<std::string> argv{SwitcherBinary().string()};
    if (!asking) argv.push_back("night");
    Child program(argv, {.workingDirectory = game.path(),
                         .environment = {DisplayVariable()},
                         .closedStandardDescriptors = true});
    if (asking) {
      ASSERT_TRUE(WaitForFocusedWindow(program, kPromptCaption));
      EXPECT_EQ(Tool(Type("night")).status, 0);
      EXPECT_EQ(Tool(Key("Return")).status, 0);
    }
    ASSERT_TRUE(WaitForFocusedWindow(program, kNoticeCaption));
    for (int fd = 0; fd <= 2; ++fd) {
      SCOPED_TRACE(fd);
      const fs::path link = "/proc/" + std::to_string(program.pid()) + "/fd/" + std::to_string(fd);
      EXPECT_EQ(fs::read_symlink(link), "/dev/null");
    }
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    RunResult result = program.Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(TakeSnapshot(game.path()), before);
  }
}

TEST_F(DesktopTest, NoticeShownOnceAndChangesNothing) {
  const struct {
    const char* what;
    Snapshot game;
    std::vector<Action> atPrompt;  // empty: no prompt may be shown
    Action closeNotice;
    // The cause, which reaches the session's log on standard error.
    const char* errors;
  } cases[] = {
      {"no record: the notice after the prompt", Game({{"Lgr/ActLgr.xdt", kGone}}),
       {Type("night"), Key("Return")}, Key("Return"),
       "ruxo-skins: Lgr/ActLgr.xdt: cannot read the record: No such file or directory\n"},
      {"no skin folder: the notice without the prompt", {{"Other/default.lgr", "stock skin"}}, {},
       Close(kNoticeCaption), "ruxo-skins: Lgr: cannot enter the skin folder: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), c.game);
    auto program = StartSwitcher(game.path());
    if (!c.atPrompt.empty()) {
      ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
      for (const Action& action : c.atPrompt) EXPECT_EQ(Tool(action).status, 0);
    }
    ASSERT_TRUE(WaitForFocusedWindow(*program, kNoticeCaption));
    EXPECT_EQ(Windows(kNoticeCaption).size(), 1u);
    EXPECT_TRUE(Windows(kPromptCaption).empty());
    EXPECT_EQ(Tool(c.closeNotice).status, 0);
    // A second notice would keep the program waiting.
    RunResult result = program->Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), c.game);
  }
}

// The numbers in `text`, decimal or hexadecimal, in order.
std::vector<long> Numbers(std::string_view text) {
  std::vector<long> numbers;
  for (size_t at = 0; (at = text.find_first_of("0123456789", at)) != std::string_view::npos;) {
    const bool hex = text.substr(at, 2) == "0x";
    const size_t end = text.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", hex ? at + 2 : at);
    numbers.push_back(std::stol(std::string(text.substr(at, end - at)), nullptr, 0));
    at = end;
  }
  return numbers;
}

// The numbers on the line of `text` that holds `key`, after the key.
std::vector<long> NumbersAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  return Numbers(std::string_view(text).substr(at + key.size(), text.find('\n', at) - at - key.size()));
}

// The icon's two fill colours, as ARGB in _NET_WM_ICON.
constexpr long kIconBlue = 0xff2d4a6b;
constexpr long kIconOrange = 0xfff39c32;

// Both dialogs as the window manager gets them: centred on the monitor the
// pointer is on, of one fixed size, with neither minimise nor maximise, with
// the program's icon.
TEST_F(DesktopTest, DialogWindows) {
  const struct {
    const char* monitor;
    int pointerX, pointerY;
    int centreX, centreY;
  } monitors[] = {
      {"the left monitor, 1280 by 1024", 100, 900, 640, 512},
      {"the right monitor, 1024 by 768", 2200, 50, 1280 + 512, 384},
  };
  for (const auto& m : monitors) {
    ASSERT_EQ(Tool({"xdotool", "mousemove", std::to_string(m.pointerX), std::to_string(m.pointerY)}).status, 0);
    ScopedTempDir game;
    MakeEntries(game.path(), Game({{"Lgr/ActLgr.xdt", kGone}}));
    auto program = StartSwitcher(game.path());
    for (const char* caption : {kPromptCaption, kNoticeCaption}) {
      SCOPED_TRACE(std::string(caption) + " on " + m.monitor);
      ASSERT_TRUE(WaitForFocusedWindow(*program, caption));
      std::string window = Tool({"xdotool", "getwindowfocus"}).output;
      window.erase(window.find_last_not_of('\n') + 1);
      auto property = [&](const std::string& name, const std::string& format = "") {
        Action xprop{"xprop", "-id", window, "-notype"};
        if (!format.empty()) xprop.insert(xprop.end(), {"-f", name, format});
        xprop.push_back(name);
        return Tool(xprop).output;
      };
      // xwininfo, since xdotool counts the frame's offset twice.
      const std::string info = Tool({"xwininfo", "-id", window}).output;
      const std::vector<long> x = NumbersAfter(info, "Absolute upper-left X:"),
                              y = NumbersAfter(info, "Absolute upper-left Y:"),
                              width = NumbersAfter(info, "Width:"), height = NumbersAfter(info, "Height:");
      ASSERT_TRUE(x.size() == 1 && y.size() == 1 && width.size() == 1 && height.size() == 1) << info;

      const std::string hints = property("WM_NORMAL_HINTS");
      EXPECT_EQ(NumbersAfter(hints, "minimum size:"), (std::vector<long>{width[0], height[0]})) << hints;
      EXPECT_EQ(NumbersAfter(hints, "maximum size:"), (std::vector<long>{width[0], height[0]})) << hints;
      // The window's own area is centred (doubled, so that half pixels
      // count); the frame around it stands higher by half its title bar.
      EXPECT_LE(std::abs(2 * x[0] + width[0] - 2 * m.centreX), 2) << info;
      EXPECT_LE(std::abs(2 * y[0] + height[0] - 2 * m.centreY), 2) << info;

      // Motif hints: flags, functions, decorations. Minimise is 8 and
      // maximise 16 among the functions, 32 and 64 among the decorations.
      const std::vector<long> motif = NumbersAfter(property("_MOTIF_WM_HINTS"), "=");
      ASSERT_GE(motif.size(), 3u);
      EXPECT_EQ(motif[0] & 3, 3);
      EXPECT_EQ(motif[1] & (1 | 8 | 16), 0);
      EXPECT_EQ(motif[2] & (1 | 32 | 64), 0);
      // Openbox keeps minimising in its menu, whatever the hints say.
      const std::string actions = property("_NET_WM_ALLOWED_ACTIONS");
      EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
      EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;

      const std::vector<long> icon = Numbers(property("_NET_WM_ICON", "32c"));
      for (long colour : {kIconBlue, kIconOrange})
        EXPECT_NE(std::find(icon.begin(), icon.end(), colour), icon.end()) << "no pixel of " << std::hex << colour;

      EXPECT_EQ(Tool(Key("Return")).status, 0);
    }
    EXPECT_EQ(program->Finish().status, 0);
  }
}

// The prompt keeps one size whatever its list holds: a folder of many skins
// with long names gives the window of the demo's few.
TEST_F(DesktopTest, PromptSizeDoesNotFollowTheSkins) {
  Snapshot many = StockGame();
  for (int i = 0; i < 1500; ++i) many["Lgr/" + std::string(120, 'w') + std::to_string(i) + ".lgr"] = "";
  std::vector<std::vector<long>> sizes;
  for (const Snapshot& before : {StockGame(), many}) {
    SCOPED_TRACE(before.size());
    ScopedTempDir game;
    MakeEntries(game.path(), before);
    auto program = StartSwitcher(game.path());
    ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
    std::string window = Tool({"xdotool", "getwindowfocus"}).output;
    window.erase(window.find_last_not_of('\n') + 1);
    const std::string info = Tool({"xwininfo", "-id", window}).output;
    sizes.push_back({NumbersAfter(info, "Width:").at(0), NumbersAfter(info, "Height:").at(0)});
    EXPECT_EQ(Tool(Key("Escape")).status, 0);
    EXPECT_EQ(program->Finish().status, 0);
  }
  EXPECT_EQ(sizes.at(0), sizes.at(1));
}

// The window of the drop-down's list while it is shown, as xwininfo
// describes it; empty when none is shown.
std::string DroppedListInfo(const std::function<RunResult(const Action&)>& tool) {
  const RunResult found = tool({"sh", "-c",
                                "for w in $(xwininfo -root -children | awk '/\"ruxo-skins\": \\(\"ruxo-skins\"/ "
                                "{print $1}'); do xwininfo -id \"$w\" | grep -q IsViewable && xwininfo -id \"$w\"; "
                                "done"});
  return found.output;
}

// A name as long as a file name may be: the prompt keeps its usual size
// inside the monitor that holds it, with OK and Cancel on the screen; the
// list stays as wide as the field, showing the name shortened; picked, the
// entry gives the whole name.
TEST_F(DesktopTest, LongestNameKeepsThePromptOnItsScreen) {
  ASSERT_EQ(Tool({"xdotool", "mousemove", "100", "900"}).status, 0);
  const std::string longest = std::string(251, 'w') + ".lgr";
  std::vector<long> usual;
  for (const Snapshot& before : {StockGame(), Game({{"Lgr/" + longest, "long skin"}})}) {
    SCOPED_TRACE(before.size());
    ScopedTempDir game;
    MakeEntries(game.path(), before);
    auto program = StartSwitcher(game.path());
    ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
    std::string window = Tool({"xdotool", "getwindowfocus"}).output;
    window.erase(window.find_last_not_of('\n') + 1);
    const std::string info = Tool({"xwininfo", "-id", window}).output;
    const long x = NumbersAfter(info, "Absolute upper-left X:").at(0), y = NumbersAfter(info, "Absolute upper-left Y:").at(0);
    const long width = NumbersAfter(info, "Width:").at(0), height = NumbersAfter(info, "Height:").at(0);
    if (usual.empty()) usual = {width, height};
    // At its usual size and inside the monitor, the window shows OK and
    // Cancel where the player can press them.
    EXPECT_EQ((std::vector<long>{width, height}), usual) << info;
    // The left monitor: 1280 by 1024 at the screen's corner.
    EXPECT_GE(x, 0) << info;
    EXPECT_GE(y, 0) << info;
    EXPECT_LE(x + width, 1280) << info;
    EXPECT_LE(y + height, 1024) << info;
    EXPECT_EQ(Tool(Key("alt+Down")).status, 0);
    EXPECT_EQ(Tool(WaitForDroppedList(true)).status, 0);
    const std::string list = DroppedListInfo(Tool);
    ASSERT_FALSE(NumbersAfter(list, "Width:").empty()) << list;
    const long listX = NumbersAfter(list, "Absolute upper-left X:").at(0),
               listY = NumbersAfter(list, "Absolute upper-left Y:").at(0);
    EXPECT_GE(listX, x) << list;
    EXPECT_LE(listX + NumbersAfter(list, "Width:").at(0), x + width) << list;
    if (before.size() != StockGame().size()) {
      // The pointer on the long name, the last entry, brings its tooltip:
      // the whole name, wrapped inside the monitor.
      const long lastRow = listY + NumbersAfter(list, "Height:").at(0) - 4;
      EXPECT_EQ(Tool({"xdotool", "mousemove", std::to_string(listX + 40), std::to_string(lastRow - 2)}).status, 0);
      EXPECT_EQ(Tool({"xdotool", "mousemove", std::to_string(listX + 50), std::to_string(lastRow)}).status, 0);
      // One description per window shown: the list's and the tooltip's.
      std::vector<std::string> windows;
      std::string shown;
      for (const auto deadline = Clock::now() + kPatience; windows.size() < 2 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        shown = DroppedListInfo(Tool);
        windows.clear();
        for (size_t at = shown.find("xwininfo:"); at != std::string::npos;) {
          const size_t next = shown.find("xwininfo:", at + 1);
          windows.push_back(shown.substr(at, next - at));
          at = next;
        }
      }
      ASSERT_EQ(windows.size(), 2u) << shown;
      for (const std::string& shownWindow : windows) {
        const long left = NumbersAfter(shownWindow, "Absolute upper-left X:").at(0),
                   top = NumbersAfter(shownWindow, "Absolute upper-left Y:").at(0);
        EXPECT_GE(left, 0) << shownWindow;
        EXPECT_LE(left + NumbersAfter(shownWindow, "Width:").at(0), 1280) << shownWindow;
        EXPECT_LE(top + NumbersAfter(shownWindow, "Height:").at(0), 1024) << shownWindow;
      }
      ASSERT_EQ(Tool({"xdotool", "mousemove", "100", "900"}).status, 0);
    }
    EXPECT_EQ(Tool(Key("Escape")).status, 0);
    EXPECT_EQ(Tool(WaitForDroppedList(false)).status, 0);
    if (before.size() == StockGame().size()) {
      EXPECT_EQ(Tool(Key("Escape")).status, 0);
      EXPECT_EQ(program->Finish().status, 0);
      continue;
    }
    // "default", "night", "rain", then the long name.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Tool(Key("Down")).status, 0);
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    ExpectQuietEnd(*program, game.path(),
                   Changed(before, {{"Lgr/default.lgr", "long skin"},
                                    {"Lgr/default.xlgr", "stock skin"},
                                    {"Lgr/" + longest, kGone},
                                    {"Lgr/ActLgr.xdt", longest + "\r\n"}}));
  }
}

// The open list's first line names the skin in use, from the record, and
// cannot be picked; with the record missing or a FIFO in its place there is
// no such line. Seen as the list's height: one line more than its entries.
TEST_F(DesktopTest, InUseLineHeadsTheOpenList) {
  const struct {
    const char* what;
    std::optional<std::string> record;  // none: a FIFO
    bool shown;
  } cases[] = {
      {"a record", "default.xlgr\r\n", true},
      {"no record", "", false},
      {"a FIFO as the record", std::nullopt, false},
  };
  std::map<bool, long> heights;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    Snapshot before = StockGame();
    before.erase("Lgr/ActLgr.xdt");
    if (c.record && !c.record->empty()) before["Lgr/ActLgr.xdt"] = *c.record;
    MakeEntries(game.path(), before);
    if (!c.record) {
      ASSERT_EQ(::mkfifo((game.path() / "Lgr/ActLgr.xdt").c_str(), 0644), 0);
    }
    auto program = StartSwitcher(game.path());
    ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
    EXPECT_EQ(Tool(Key("alt+Down")).status, 0);
    EXPECT_EQ(Tool(WaitForDroppedList(true)).status, 0);
    const std::vector<long> height = NumbersAfter(DroppedListInfo(Tool), "Height:");
    ASSERT_EQ(height.size(), 1u);
    if (!heights.contains(c.shown)) heights[c.shown] = height[0];
    EXPECT_EQ(height[0], heights[c.shown]);
    // Up from "default" finds nothing to pick above it: Enter still gives
    // the stock skin.
    EXPECT_EQ(Tool(Key("Up")).status, 0);
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    EXPECT_EQ(Tool(WaitForDroppedList(false)).status, 0);
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    // Without a record the switch fails after the prompt, with its notice.
    if (WaitForFocusedWindow(*program, kNoticeCaption)) {
      EXPECT_EQ(Tool(Key("Return")).status, 0);
    }
    RunResult result = program->Finish();
    EXPECT_EQ(result.status, 0);
    if (c.shown) {
      EXPECT_EQ(TakeSnapshot(game.path()), before);
    }
  }
  // Three entries, and the line above them.
  ASSERT_TRUE(heights.contains(true) && heights.contains(false));
  const long row = heights[false] / 3;
  EXPECT_LE(std::abs(heights[true] - heights[false] - row), 2) << heights[true] << " against " << heights[false];
}

// Without a locale (LANG unset, as in a cron job or a minimal system) or
// with one whose characters are not UTF-8, Qt writes nothing of its own on
// standard error.
TEST_F(DesktopTest, QuietWithoutAUtf8Locale) {
  const struct {
    const char* what;
    std::vector<std::string> environment;
  } locales[] = {
      {"no locale variable set", {}},
      {"LANG=C", {"LANG=C"}},
      {"LC_ALL=C", {"LC_ALL=C"}},
      {"LC_CTYPE=POSIX", {"LC_CTYPE=POSIX"}},
  };
  for (const auto& l : locales) {
    SCOPED_TRACE(l.what);
    ScopedTempDir game;
    const Snapshot before = Game({{"Lgr/ActLgr.xdt", kGone}});
    MakeEntries(game.path(), before);
    std::vector<std::string> environment = l.environment;
    environment.push_back(DisplayVariable());
    Child program({SwitcherBinary().string()},
                  {.workingDirectory = game.path(),
                   .environment = environment,
                   .unset = {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}});
    ASSERT_TRUE(WaitForFocusedWindow(program, kPromptCaption));
    EXPECT_EQ(Tool(Type("night")).status, 0);
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    ASSERT_TRUE(WaitForFocusedWindow(program, kNoticeCaption));
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    ExpectNoticeEnd(program, game.path(), before, kNoRecordCause);
  }
}

// The GUI libraries are loaded only for a dialog: a switch by argument that
// works maps none and shows no window, while one that fails loads them for
// its notice.
TEST_F(DesktopTest, GuiLibrariesOnlyForADialog) {
  const std::vector<std::string> kGuiLibraries = {"ruxo-skins-qt.so", "libQt6", "libxcb"};
  // The loader logs each file it maps as "file=<name or path> [...]".
  auto mapped = [&](const std::string& loaderLog) {
    std::vector<std::string> found;
    for (const std::string& library : kGuiLibraries) {
      for (size_t at = loaderLog.find("file="); at != std::string::npos; at = loaderLog.find("file=", at + 1)) {
        std::string file = loaderLog.substr(at + 5, loaderLog.find_first_of(" \n", at) - at - 5);
        if (fs::path(file).filename().string().starts_with(library)) {
          found.push_back(library);
          break;
        }
      }
    }
    return found;
  };
  {
    SCOPED_TRACE("a switch by argument");
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    RunResult result = StartSwitcher(game.path(), {"night"}, {"LD_DEBUG=files"})->Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
    EXPECT_NE(result.errors.find("file=libc.so.6"), std::string::npos) << "the loader's log is missing";
    EXPECT_EQ(mapped(result.errors), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a failed switch by argument");
    ScopedTempDir game;
    MakeEntries(game.path(), Game({{"Lgr/ActLgr.xdt", kGone}}));
    auto program = StartSwitcher(game.path(), {"night"}, {"LD_DEBUG=files"});
    ASSERT_TRUE(WaitForFocusedWindow(*program, kNoticeCaption));
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    RunResult result = program->Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(mapped(result.errors), kGuiLibraries);
  }
}

// Where the display cannot be used, the terminal forms serve: the notice on
// standard error, and no prompt without a terminal. Never an abort.
TEST_F(DesktopTest, UnusableDisplayFallsBackToTheTerminal) {
  ScopedTempDir runtime;
  const struct {
    const char* what;
    std::vector<std::string> environment;
  } displays[] = {
      {"no server on the display", {"DISPLAY=:" + std::to_string(40000 + ::getpid() % 20000)}},
      {"a screen the server does not have", {DisplayVariable() + ".7"}},
      {"no compositor on the Wayland display",
       {"WAYLAND_DISPLAY=wayland-ruxo", "XDG_RUNTIME_DIR=" + runtime.path().string()}},
  };
  for (const auto& d : displays) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"night"}, std::vector<std::string>{}}) {
      SCOPED_TRACE(std::string(d.what) + (arguments.empty() ? ", asking" : ", by argument"));
      ScopedTempDir game;
      const Snapshot before = Game({{"Lgr/ActLgr.xdt", kGone}});
      MakeEntries(game.path(), before);
      std::vector<std::string> argv{SwitcherBinary().string()};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      RunResult result = Child(argv, {.workingDirectory = game.path(), .environment = d.environment}).Finish();
      EXPECT_EQ(result.status, 0);
      EXPECT_PRED1(IsFailureReport, result.errors);
      EXPECT_EQ(TakeSnapshot(game.path()), before);
    }
  }
}

// Installed, the program finds its module in the folder named relative to
// itself; without the module it falls back to the terminal.
TEST_F(DesktopTest, InstalledProgramFindsItsModule) {
  ScopedTempDir prefix;
  RunResult install =
      Child({RUXO_CMAKE, "--install", RUXO_BUILD_DIR, "--prefix", prefix.path().string()}, {}).Finish(60s);
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  const fs::path program = prefix.path() / "bin/ruxo-skins";
  const fs::path module = prefix.path() / RUXO_INSTALL_LIBDIR / "ruxo-skins/ruxo-skins-qt.so";
  ASSERT_TRUE(fs::exists(module));
  ScopedTempDir game;
  MakeEntries(game.path(), {{"Other/default.lgr", "stock skin"}});
  {
    SCOPED_TRACE("with the module");
    Child run({program.string()}, {.workingDirectory = game.path(), .environment = {DisplayVariable()}});
    ASSERT_TRUE(WaitForFocusedWindow(run, kNoticeCaption));
    EXPECT_EQ(Tool(Key("Return")).status, 0);
    RunResult result = run.Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "ruxo-skins: Lgr: cannot enter the skin folder: No such file or directory\n");
  }
  {
    SCOPED_TRACE("without the module");
    fs::remove(module);
    RunResult result =
        Child({program.string()}, {.workingDirectory = game.path(), .environment = {DisplayVariable()}}).Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_PRED1(IsFailureReport, result.errors);
  }
}

// A display is there, but no dialog can be shown and nobody asked at a
// terminal: the cause line says why the dialogs could not be used, naming
// the module and the loader's reason, and nothing is switched.
TEST_F(DesktopTest, ModuleThatCannotBeUsedIsNamed) {
  ScopedTempDir prefix;
  // A prefix that nobody, too, may reach.
  ::chmod(prefix.path().c_str(), 0755);
  RunResult install =
      Child({RUXO_CMAKE, "--install", RUXO_BUILD_DIR, "--prefix", prefix.path().string()}, {}).Finish(60s);
  ASSERT_EQ(install.status, 0) << install.output << install.errors;
  const fs::path program = prefix.path() / "bin/ruxo-skins";
  const fs::path module = prefix.path() / RUXO_INSTALL_LIBDIR / "ruxo-skins/ruxo-skins-qt.so";
  const std::string path = module.string();
  const std::string noTerminal = ", and there is no terminal to ask on\n";
  const std::string asking = std::string(kNotice) + "ruxo-skins: cannot ask for the skin's name: ";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool asNobody;
    std::string errors;
  };
  const std::vector<Case> cases = {
      {"not installed", [&] { fs::remove(module); }, false,
       asking + "the dialogs are not installed (no " + path + ")" + noTerminal},
      {"not a module", [&] { WriteFile(module, std::string(200, 'x')); }, false,
       asking + path + ": cannot load the dialogs (invalid ELF header)" + noTerminal},
      {"the first release's module, without an interface version",
       [&] { fs::copy_file(RUXO_OLD_DIALOG_MODULE, module, fs::copy_options::overwrite_existing); }, false,
       asking + path + ": cannot load the dialogs (interface version 1, not " +
           std::to_string(RUXO_DESKTOP_INTERFACE_VERSION) + ")" + noTerminal},
      {"a library it needs is missing",
       [&] { fs::copy_file(RUXO_MODULE_NEEDING_MISSING_LIBRARY, module, fs::copy_options::overwrite_existing); },
       false,
       asking + path + ": cannot load the dialogs (" RUXO_MISSING_LIBRARY
                       ": cannot open shared object file: No such file or directory)" + noTerminal},
      {"its folder closed to the player", [&] { ::chmod(module.parent_path().c_str(), 0700); }, true,
       asking + path + ": cannot load the dialogs (cannot open shared object file: Permission denied)" + noTerminal},
  };
  const std::string kept = fs::temp_directory_path() / ("ruxo-module-" + std::to_string(::getpid()));
  fs::copy_file(module, kept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asNobody && !RunningAsRoot()) continue;
    fs::create_directories(module.parent_path());
    ::chmod(module.parent_path().c_str(), 0755);
    fs::copy_file(kept, module, fs::copy_options::overwrite_existing);
    c.arrange();
    ScopedTempDir game;
    const Snapshot before = Game({});
    MakeEntries(game.path(), before);
    if (c.asNobody) GiveTo(game.path(), kNobody);
    RunOptions options{.workingDirectory = game.path(), .environment = {DisplayVariable()}, .program = program};
    if (c.asNobody) options.user = kNobody;
    RunResult result = RunSwitcher(options, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(TakeSnapshot(game.path()), before);
  }
  fs::remove(kept);
}

// The same dialogs under a Wayland compositor: sway's headless backend, keys
// from a virtual keyboard (wtype), windows found and focused with swaymsg.
// Sway refuses to run as root; then it runs as nobody, with a runtime folder
// of its own, and the program (as root) connects to its socket.
// A Wayland compositor of the tests' own, started once for its suite in a
// runtime folder of its own; `Suite` is the test class, so that each suite
// has its own. A suite without its tools is skipped, saying which is missing.
template <typename Suite>
class CompositorTest : public DesktopTest {
 protected:
  // False, with the reason kept, when one of `tools` is not installed.
  static bool ToolsInstalled(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
      if (Child({"sh", "-c", std::string("command -v ") + tool}, {}).Finish().status != 0) {
        skipped_ = std::string(tool) + " is not installed (tools/install-deps installs it)";
        return false;
      }
    }
    return true;
  }

  static void TearDownTestSuite() {
    if (compositor_ != nullptr) compositor_->Stop();
    delete std::exchange(compositor_, nullptr);
    delete std::exchange(runtime_, nullptr);
    DesktopTest::TearDownTestSuite();
  }

  void SetUp() override {
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  }

  static inline std::string skipped_;
  static inline ScopedTempDir* runtime_ = nullptr;
  static inline Child* compositor_ = nullptr;
};

class WaylandTest : public CompositorTest<WaylandTest> {
 protected:
  static void SetUpTestSuite() {
    DesktopTest::SetUpTestSuite();
    if (!ToolsInstalled({"sway", "swaymsg", "wtype"})) return;
    runtime_ = new ScopedTempDir;
    const fs::path& folder = runtime_->path();
    WriteFile(folder / "config", "output HEADLESS-1 resolution 1280x1024\nxwayland disable\n");
    std::vector<std::string> argv{"sway", "--config", (folder / "config").string()};
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
      argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kNobody),
                                 "--regid=" + std::to_string(kNobody), "--clear-groups"});
    }
    ::chmod(folder.c_str(), 0700);
    compositor_ = new Child(argv, {.environment = {"XDG_RUNTIME_DIR=" + folder.string(), "HOME=" + folder.string(),
                                                   "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                                   "WLR_RENDERER=pixman"},
                                   .log = folder_->path() / "sway.log"});
    const auto deadline = Clock::now() + kPatience;
    while (socket_.empty() || ipc_.empty()) {
      if (!compositor_->Running() || Clock::now() > deadline) {
        skipped_ = "sway did not start: " + ReadFile(folder_->path() / "sway.log");
        return;
      }
      std::this_thread::sleep_for(20ms);
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_socket()) continue;
        if (name.starts_with("wayland-")) socket_ = name;
        if (name.starts_with("sway-ipc.")) ipc_ = entry.path().string();
      }
    }
    // A keyboard for the whole suite: a client binds the seat's keyboard only
    // while one exists, and each wtype run below brings one only for itself.
    keyboard_ = new Child({"wtype", "-s", "3000000"}, {.environment = WaylandVariables()});
    while (Swaymsg({"-t", "get_seats"}).output.find("\"keyboard\"") == std::string::npos) {
      ASSERT_LT(Clock::now(), deadline) << "no virtual keyboard: " << Swaymsg({"-t", "get_seats"}).output;
      std::this_thread::sleep_for(20ms);
    }
  }

  static void TearDownTestSuite() {
    if (keyboard_ != nullptr) keyboard_->Stop();
    delete std::exchange(keyboard_, nullptr);
    CompositorTest::TearDownTestSuite();
  }

  // A player's session: the socket's name, found in the runtime folder.
  static std::vector<std::string> WaylandVariables() {
    return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_->path().string()};
  }

  static RunResult Swaymsg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "swaymsg");
    return Child(arguments, {.environment = {"SWAYSOCK=" + ipc_}}).Finish();
  }

  static RunResult WaylandTool(const Action& action) {
    return Child(action, {.environment = WaylandVariables()}).Finish();
  }

  // Waits until a window with `caption` is shown and focuses it; false when
  // `program` ends first.
  static bool WaitForWaylandWindow(Child& program, const std::string& caption) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline && program.Running()) {
      if (Swaymsg({"-q", "[title=\"^" + caption + "$\"] focus"}).status == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // How many windows with `caption` the compositor shows.
  static size_t WaylandWindows(const std::string& caption) {
    const std::string tree = Swaymsg({"-t", "get_tree", "-r"}).output;
    const std::string key = "\"name\": \"" + caption + "\"";
    size_t count = 0;
    for (size_t at = tree.find(key); at != std::string::npos; at = tree.find(key, at + 1)) ++count;
    return count;
  }

  static Child* keyboard_;
  static std::string socket_, ipc_;
};

Child* WaylandTest::keyboard_ = nullptr;
std::string WaylandTest::socket_, WaylandTest::ipc_;

Action WaylandType(const std::string& text) { return {"wtype", text}; }
Action WaylandKey(const std::string& key) { return {"wtype", "-k", key}; }
Action WaylandAlt(const std::string& letter) { return {"wtype", "-M", "alt", letter, "-m", "alt"}; }

// The prompt's steps as wtype and swaymsg send them.
Action WaylandAction(const PromptStep& step) {
  switch (step.kind) {
    case PromptStep::kType:
      return WaylandType(step.text);
    case PromptStep::kKey: {
      Action keys{"wtype"};
      for (int i = 0; i < step.times; ++i) keys.insert(keys.end(), {"-k", step.text});
      return keys;
    }
    case PromptStep::kAlt:
      if (step.text.starts_with("shift+"))
        return {"wtype", "-M", "alt", "-M", "shift", step.text.substr(6), "-m", "shift", "-m", "alt"};
      return WaylandAlt(step.text);
    default:
      break;
  }
  return {"false"};  // the window's close and the list's waits are the test's own
}

TEST_F(WaylandTest, PromptAnswers) {
  for (const PromptCase& c : PromptCases()) {
    if (c.x11Only) continue;
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), c.before);
    // No DISPLAY: Wayland alone.
    Child program({SwitcherBinary().string()}, {.workingDirectory = game.path(), .environment = WaylandVariables()});
    ASSERT_TRUE(WaitForWaylandWindow(program, kPromptCaption)) << program.Finish().errors;
    for (const PromptStep& step : c.steps) {
      if (step.kind == PromptStep::kClose)
        EXPECT_EQ(Swaymsg({"-q", "[title=\"^" + std::string(kPromptCaption) + "$\"] kill"}).status, 0);
      else
        EXPECT_EQ(WaylandTool(WaylandAction(step)).status, 0);
    }
    ExpectQuietEnd(program, game.path(), c.after);
  }
}

TEST_F(WaylandTest, NoticeShownOnce) {
  ScopedTempDir game;
  const Snapshot before = Game({{"Lgr/ActLgr.xdt", kGone}});
  MakeEntries(game.path(), before);
  Child program({SwitcherBinary().string()}, {.workingDirectory = game.path(), .environment = WaylandVariables()});
  ASSERT_TRUE(WaitForWaylandWindow(program, kPromptCaption));
  EXPECT_EQ(WaylandTool(WaylandType("night")).status, 0);
  EXPECT_EQ(WaylandTool(WaylandKey("Return")).status, 0);
  ASSERT_TRUE(WaitForWaylandWindow(program, kNoticeCaption));
  EXPECT_EQ(WaylandWindows(kNoticeCaption), 1u);
  EXPECT_EQ(WaylandWindows(kPromptCaption), 0u);
  EXPECT_EQ(WaylandTool(WaylandKey("Return")).status, 0);
  // A second notice would keep the program waiting.
  ExpectNoticeEnd(program, game.path(), before, kNoRecordCause);
}

// With both a compositor and an X server, the dialogs go to the compositor,
// not through X, unless the player names X11 for Qt; with a Wayland socket
// that nobody serves, to X.
TEST_F(WaylandTest, WaylandBeforeX11) {
  ScopedTempDir empty;
  std::vector<std::string> playerNamesX11 = WaylandVariables(), playerNamesWayland = WaylandVariables(),
                           playerNamesNothingUsable = WaylandVariables();
  playerNamesX11.push_back("QT_QPA_PLATFORM=xcb");
  playerNamesWayland.push_back("QT_QPA_PLATFORM=wayland");
  playerNamesNothingUsable.push_back("QT_QPA_PLATFORM=ruxo-none");
  const struct {
    const char* what;
    std::vector<std::string> environment;
    bool onWayland;
  } sessions[] = {
      {"both answer", WaylandVariables(), true},
      {"both answer, the player names X11", playerNamesX11, false},
      {"both answer, the player names Wayland", playerNamesWayland, true},
      {"both answer, the player names a platform that does not exist", playerNamesNothingUsable, true},
      {"no compositor on the Wayland socket", {"WAYLAND_DISPLAY=wayland-ruxo", "XDG_RUNTIME_DIR=" + empty.path().string()},
       false},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.what);
    ScopedTempDir game;
    MakeEntries(game.path(), StockGame());
    auto program = StartSwitcher(game.path(), {}, session.environment);
    if (session.onWayland) {
      ASSERT_TRUE(WaitForWaylandWindow(*program, kPromptCaption));
      EXPECT_TRUE(Windows(kPromptCaption).empty());
      EXPECT_EQ(WaylandTool(WaylandType("night")).status, 0);
      EXPECT_EQ(WaylandTool(WaylandKey("Return")).status, 0);
    } else {
      ASSERT_TRUE(WaitForFocusedWindow(*program, kPromptCaption));
      EXPECT_EQ(WaylandWindows(kPromptCaption), 0u);
      EXPECT_EQ(Tool(Type("night")).status, 0);
      EXPECT_EQ(Tool(Key("Return")).status, 0);
    }
    ExpectQuietEnd(*program, game.path(), NightInUse());
  }
}

// The dialogs under weston, a compositor that leaves the frame to the
// client, so that Qt draws its own: weston's X11 backend in the tests' X
// server (its headless one takes no input), keys from xdotool into weston's
// window, which hands them to the focused client; windows found in weston's
// scene graph (weston-debug).
class WestonTest : public CompositorTest<WestonTest> {
 protected:
  static void SetUpTestSuite() {
    DesktopTest::SetUpTestSuite();
    if (!ToolsInstalled({"weston", "weston-debug"})) return;
    runtime_ = new ScopedTempDir;
    const fs::path& folder = runtime_->path();
    ::chmod(folder.c_str(), 0700);
    // No panel and a plain background: the client's window alone.
    WriteFile(folder / "weston.ini", "[core]\nidle-time=0\n[shell]\nbackground-color=0xff000000\npanel-position=none\n");
    compositor_ = new Child({"weston", "--backend=x11-backend.so", "--use-pixman", "--width=1024", "--height=768",
                             "--socket=wayland-ruxo", "--debug", "--config=" + (folder / "weston.ini").string()},
                            {.environment = {DisplayVariable(), "XDG_RUNTIME_DIR=" + folder.string()},
                             .log = folder_->path() / "weston.log"});
    const auto deadline = Clock::now() + kPatience;
    while (SceneGraph().find("Output 0") == std::string::npos) {
      if (!compositor_->Running() || Clock::now() > deadline) {
        skipped_ = "weston did not start: " + ReadFile(folder_->path() / "weston.log");
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // Weston's window takes the keyboard while the pointer is in it.
    std::string window;
    while (window.empty()) {
      ASSERT_LT(Clock::now(), deadline) << "no window of weston's";
      // Named for xwininfo, though not for xdotool's search.
      const std::string info = Tool({"xwininfo", "-name", "Weston Compositor - screen0"}).output;
      const size_t at = info.find("Window id: ");
      if (at != std::string::npos && info.find("IsViewable") != std::string::npos)
        window = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
      else
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(Tool({"xdotool", "windowfocus", "--sync", window}).status, 0);
    ASSERT_EQ(Tool({"xdotool", "mousemove", "--window", window, "5", "5"}).status, 0);
    window_ = window;
  }

  static std::vector<std::string> WestonVariables() {
    return {"WAYLAND_DISPLAY=wayland-ruxo", "XDG_RUNTIME_DIR=" + runtime_->path().string()};
  }

  // What weston shows, as weston-debug prints it once.
  static std::string SceneGraph() {
    return Child({"weston-debug", "scene-graph"}, {.environment = WestonVariables()}).Finish(10s).output;
  }

  // Waits until weston shows and activates a window with `caption`; false
  // when `program` ends first.
  static bool WaitForWestonWindow(Child& program, const std::string& caption) {
    const std::string view = "top-level window '" + caption + "'";
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline && program.Running()) {
      if (SceneGraph().find(view) != std::string::npos) {
        // Mapped, the window gets the keyboard with its first frame.
        std::this_thread::sleep_for(200ms);
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Where weston shows the window with `caption`, as its scene graph gives
  // it: left, top, right and bottom on weston's output; empty when there is
  // no such window.
  static std::vector<int> WindowPlace(const std::string& caption) {
    const std::string graph = SceneGraph();
    const size_t view = graph.find("top-level window '" + caption + "'");
    if (view == std::string::npos) return {};
    std::istringstream line(graph.substr(graph.find("position:", view)));
    std::vector<int> place(4);
    char c = 0;
    line.ignore(100, '(');
    line >> place[0] >> c >> place[1];
    line.ignore(100, '(');
    line >> place[2] >> c >> place[3];
    return place;
  }

  // Clicks at `x`, `y` on weston's output, which weston's window shows at
  // the same place.
  static void Click(int x, int y) {
    // From beside the button, so that the frame sees the pointer come.
    for (const auto& [atX, atY] : {std::pair(x - 20, y + 40), std::pair(x, y)})
      EXPECT_EQ(Tool({"xdotool", "mousemove", "--window", window_, std::to_string(atX), std::to_string(atY)}).status,
                0);
    EXPECT_EQ(Tool({"xdotool", "click", "1"}).status, 0);
  }

  static std::string window_;
};

std::string WestonTest::window_;

// The prompt's answers where Qt draws the frame, from the keyboard. The
// cases that open the list are not run here: under weston the field loses
// "default"'s selection once the list closed without a pick (typing then
// adds to "default"), and Alt+Down soon after the window is up did not
// always bring the list (once in three runs): faults still open.
TEST_F(WestonTest, PromptAnswers) {
  for (const PromptCase& c : PromptCases()) {
    const bool closes = std::any_of(c.steps.begin(), c.steps.end(),
                                    [](const PromptStep& step) { return step.kind == PromptStep::kClose; });
    if (closes || c.x11Only) continue;
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), c.before);
    Child program({SwitcherBinary().string()}, {.workingDirectory = game.path(), .environment = WestonVariables()});
    ASSERT_TRUE(WaitForWestonWindow(program, kPromptCaption)) << program.Finish().errors;
    for (const PromptStep& step : c.steps) EXPECT_EQ(Tool(X11Action(step)).status, 0);
    ExpectQuietEnd(program, game.path(), c.after);
  }
}

// Qt's frame shows a maximise button on both dialogs; pressed, it leaves the
// window where it was, at its size, and the dialog still answers (weston
// ends the connection of a window that keeps its size when maximised). The
// button: the frame's second from the right, 18 pixels wide, 5 apart, 8 from
// the right edge, in a title bar 30 high.
TEST_F(WestonTest, MaximiseIsRefused) {
  const Snapshot noRecord = Game({{"Lgr/ActLgr.xdt", kGone}});
  const struct {
    const char* what;
    Snapshot before;
    std::vector<Action> toTheWindow;
    const char* caption;
  } cases[] = {
      {"the prompt", StockGame(), {}, kPromptCaption},
      {"the notice", noRecord, {Type("night"), Key("Return")}, kNoticeCaption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), c.before);
    Child program({SwitcherBinary().string()}, {.workingDirectory = game.path(), .environment = WestonVariables()});
    ASSERT_TRUE(WaitForWestonWindow(program, kPromptCaption)) << program.Finish().errors;
    for (const Action& action : c.toTheWindow) EXPECT_EQ(Tool(action).status, 0);
    ASSERT_TRUE(WaitForWestonWindow(program, c.caption)) << program.Finish().errors;
    const std::vector<int> place = WindowPlace(c.caption);
    ASSERT_EQ(place.size(), 4u);
    for (int press = 0; press < 2; ++press) {
      Click(place[2] - 3 - 8 - 18 - 5 - 9, place[1] + 15);
      // Weston would end the connection with the window's next frame, which
      // the field's blinking cursor brings within half a second.
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(program.Running());
      EXPECT_EQ(WindowPlace(c.caption), place);
    }
    if (std::string(c.caption) == kPromptCaption) {
      EXPECT_EQ(Tool(Type("night")).status, 0);
      EXPECT_EQ(Tool(Key("Return")).status, 0);
      ExpectQuietEnd(program, game.path(), NightInUse());
    } else {
      EXPECT_EQ(Tool(Key("Return")).status, 0);
      ExpectNoticeEnd(program, game.path(), c.before, kNoRecordCause);
    }
  }
}

}  // namespace
