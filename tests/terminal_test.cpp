// The prompt on a terminal, typed into through a real pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "shown_names.h"
#include "switch_cases.h"
#include "test_support.h"

namespace {

// The prompt's question, after its caption and the line of skins.
constexpr const char* kQuestion = "Type the name of the skin to use [default]: ";
constexpr const char* kNoticeLine = "ruxo-skins: There was a problem changing the LRGs!\r\n";

// The whole prompt in a game folder whose skins are `skins` and whose record
// names `inUse` (as shown; "" for a record that shows none).
std::string Prompt(const std::string& skins, const std::string& inUse = "default.xlgr") {
  const std::string inUseLine = inUse.empty() ? "" : "In use: " + inUse + "\r\n";
  return "Ruxo skins change\r\n" + inUseLine + "Skins: " + skins + "\r\n" + kQuestion;
}

// How the program is started on its terminal.
struct TerminalStart {
  // The terminal's width; 0 leaves it untold.
  unsigned short columns = 0;
  // "NAME=value", set on top of the test's own environment.
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  // Standard error goes to this file instead of the terminal, as a
  // launcher's log takes it.
  fs::path errors;
  // False: the terminal is standard input and output, but the program's
  // session has no controlling terminal (as after setsid).
  bool controlling = true;
};

// The program started on a terminal of its own, without a desktop.
class TerminalRun {
 public:
  // A terminal of `columns` columns; 0 leaves its width untold. `environment`
  // ("NAME=value") is set on top of the test's own.
  explicit TerminalRun(const fs::path& folder, unsigned short columns = 0,
                       const std::vector<std::string>& environment = {})
      : TerminalRun(folder, TerminalStart{.columns = columns, .environment = environment}) {}

  TerminalRun(const fs::path& folder, const TerminalStart& start) {
    winsize size{.ws_row = 24, .ws_col = start.columns};
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, start.columns != 0 ? &size : nullptr) != 0) return;
    std::vector<std::string> argv = {"ruxo-skins"};
    argv.insert(argv.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> args = NullTerminated(argv);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(master_);
      // A session of its own, as forkpty makes, with or without the terminal as its controlling one.
      if (::setsid() < 0 || (start.controlling && ::ioctl(slave, TIOCSCTTY, 0) != 0)) ::_exit(125);
      for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(slave, fd);
      if (!start.errors.empty()) {
        const int errors = ::open(start.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errors < 0 || ::dup2(errors, STDERR_FILENO) < 0) ::_exit(125);
      }
      if (slave > STDERR_FILENO) ::close(slave);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      for (const std::string& entry : start.environment) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execv(SwitcherBinary().c_str(), args.data());
      ::_exit(127);
    }
    ::close(slave);
  }
  ~TerminalRun() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads what the terminal shows until it ends with `text`, for at most a
  // few seconds.
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen_.size() < text.size() || screen_.compare(screen_.size() - text.size(), text.size(), text) != 0) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    return true;
  }

  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Waits for the program to end, reading the rest of what it shows.
  int Finish() {
    while (ReadSome()) {
    }
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& screen() const { return screen_; }

 private:
  bool ReadSome() {
    pollfd fd = {master_, POLLIN, 0};
    if (master_ < 0 || ::poll(&fd, 1, 10000) <= 0) return false;
    char buffer[4096];
    ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: the program has closed the terminal
    screen_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t child_ = -1;
  int master_ = -1;
  std::string screen_;
};

TEST(TerminalTest, PromptAnswers) {
  const std::string longName = std::string(251, 'a') + ".lgr";  // 255 characters
  const std::string e = "\xc3\xa9";
  std::string wideFolder = "d";
  for (int i = 0; i < 120; ++i) wideFolder += e;
  // 255 characters in 375 bytes, in a folder, as no file name holds that many bytes.
  const std::string longWide = wideFolder + "/" + std::string(129, 'w') + ".lgr";
  const struct {
    const char* what;
    Snapshot before;
    std::string keys;
    Snapshot after;
  } cases[] = {
      {"a typed name", StockGame(), "night\n", NightInUse()},
      // A skin named ".lgr" stands by: an empty answer would choose it.
      {"Enter alone means \"default\"", NightInUse({{"Lgr/.lgr", "dot skin"}}), "\n",
       Game({{"Lgr/.lgr", "dot skin"}})},
      {"Ctrl-D cancels, which means \"default\"", NightInUse({{"Lgr/.lgr", "dot skin"}}), "\x04",
       Game({{"Lgr/.lgr", "dot skin"}})},
      {"Ctrl-D after typed text cancels too", NightInUse({{"Lgr/.lgr", "dot skin"}}), "rain\x04\x04",
       Game({{"Lgr/.lgr", "dot skin"}})},
      {"spaces are kept", [] { Snapshot s = StockGame(); s["Lgr/ night .lgr"] = "spaced"; return s; }(),
       " night \n",
       {{"Lgr/default.lgr", "spaced"},
        {"Lgr/default.xlgr", "stock skin"},
        {"Lgr/night.lgr", "night skin"},
        {"Lgr/rain.lgr", "rain skin"},
        {"Lgr/ActLgr.xdt", " night .lgr\r\n"}}},
      {"typing is cut at 255 characters", [&] { Snapshot s = StockGame(); s["Lgr/" + longName] = "long"; return s; }(),
       longName + std::string(45, 'b') + "\n",
       {{"Lgr/default.lgr", "long"},
        {"Lgr/default.xlgr", "stock skin"},
        {"Lgr/night.lgr", "night skin"},
        {"Lgr/rain.lgr", "rain skin"},
        {"Lgr/ActLgr.xdt", longName + "\r\n"}}},
      {"the cut counts characters, not bytes",
       [&] { Snapshot s = StockGame(); s["Lgr/" + longWide] = "wide"; return s; }(), longWide + "xyz\n",
       {{"Lgr/default.lgr", "wide"},
        {"Lgr/default.xlgr", "stock skin"},
        {"Lgr/night.lgr", "night skin"},
        {"Lgr/rain.lgr", "rain skin"},
        {"Lgr/" + wideFolder, "<folder>"},
        {"Lgr/ActLgr.xdt", longWide + "\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    MakeEntries(game.path(), c.before);
    TerminalRun run(game.path());
    ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
    run.Type(c.keys);
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(TakeSnapshot(game.path()), c.after);
  }
}

TEST(TerminalTest, NoSkinFolderShowsTheNoticeWithoutThePrompt) {
  ScopedTempDir game;
  TerminalRun run(game.path());
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(run.screen(),
            std::string(kNoticeLine) + "ruxo-skins: Lgr: cannot enter the skin folder: No such file or directory\r\n");
}

TEST(TerminalTest, MissingRecordShowsTheNoticeAfterThePrompt) {
  ScopedTempDir game;
  Snapshot before = StockGame();
  before.erase("Lgr/ActLgr.xdt");
  MakeEntries(game.path(), before);
  // The prompt's line is ended before the notice, however the answer ends.
  const struct {
    const char* what;
    std::string keys;
    std::string echo;
  } answers[] = {
      {"a typed name", "night\n", "night\r\n"},
      {"Enter alone", "\n", "\r\n"},
      {"Ctrl-D", "\x04", "\r\n"},
      {"Ctrl-D twice after typed text", "rain\x04\x04", "rain\r\n"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.what);
    TerminalRun run(game.path());
    ASSERT_TRUE(run.WaitFor(kQuestion));
    run.Type(answer.keys);
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.screen(), Prompt("default, night, rain", "") + answer.echo + kNoticeLine +
                                "ruxo-skins: Lgr/ActLgr.xdt: cannot read the record: No such file or directory\r\n");
    EXPECT_EQ(TakeSnapshot(game.path()), before);
  }
}

// Ctrl-C at the prompt ends the run by the interrupt, as the shell reports
// with status 130, before anything is changed.
TEST(TerminalTest, CtrlCEndsTheRunWithNothingChanged) {
  ScopedTempDir game;
  MakeEntries(game.path(), NightInUse());
  TerminalRun run(game.path());
  ASSERT_TRUE(run.WaitFor(kQuestion));
  run.Type("rain\x03");
  EXPECT_EQ(run.Finish(), 128 + SIGINT);
  EXPECT_EQ(TakeSnapshot(game.path()), NightInUse());
}

// The skins on one line before the question, in order, cut to the width of
// the terminal.
TEST(TerminalTest, SkinsShownOnOneLine) {
  ScopedTempDir game;
  MakeEntries(game.path(), Game({{"Lgr/skin10.lgr", "10"}, {"Lgr/Skin9.lgr", "9"}, {"Lgr/.lgr", "dot skin"}}));
  const struct {
    unsigned short columns;
    std::string line;
  } widths[] = {
      {0, "default, night, rain, Skin9, skin10"},
      {80, "default, night, rain, Skin9, skin10"},
      {42, "default, night, rain, Skin9, skin10"},
      {41, "default, night, rain, Skin9, sk..."},
      {12, "de..."},
  };
  for (const auto& w : widths) {
    SCOPED_TRACE(w.columns);
    TerminalRun run(game.path(), w.columns);
    ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
    EXPECT_EQ(run.screen(), Prompt(w.line));
    run.Type("\x04");
    EXPECT_EQ(run.Finish(), 0);
  }
}

// The start folder moves while the prompt waits: the run goes back to it by
// the handle it took at the start, wherever it now lies.
TEST(TerminalTest, StartFolderMovedWhileThePromptWaits) {
  ScopedTempDir temp;
  fs::path game = temp.path() / "game";
  MakeEntries(game, StockGame());
  TerminalRun run(game);
  ASSERT_TRUE(run.WaitFor(kQuestion));
  fs::rename(game, temp.path() / "moved");
  run.Type("night\n");
  EXPECT_EQ(run.Finish(), 0) << run.screen();
  EXPECT_EQ(ReadFile(temp.path() / "moved/Lgr/default.lgr"), "night skin");
}

// The start folder is removed while the prompt waits (its skin folder moved
// out first): the switch itself is done in the skin folder, which moved
// along, but there is no folder to go back to.
TEST(TerminalTest, StartFolderRemovedWhileThePromptWaits) {
  ScopedTempDir temp;
  fs::path game = temp.path() / "game";
  MakeEntries(game, StockGame());
  TerminalRun run(game);
  ASSERT_TRUE(run.WaitFor(kQuestion));
  fs::rename(game / "Lgr", temp.path() / "Lgr");
  fs::remove(game);
  run.Type("night\n");
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_NE(run.screen().find("ruxo-skins: fchdir(" + game.string() + "): No such file or directory\r\n"),
            std::string::npos)
      << run.screen();
  EXPECT_EQ(ReadFile(temp.path() / "Lgr/default.lgr"), "night skin");
}

// The line above the skins names the skin in use as the record holds it,
// shown as a terminal can show it; a record that cannot be read at once
// shows no such line, and the switch still reads it after the prompt.
TEST(TerminalTest, InUseLineShowsTheRecordedName) {
  const struct {
    const char* what;
    Snapshot changes;
    bool fifo;
    std::string inUse;
    std::string typed;
    int status;
  } cases[] = {
      {"a record", {{"Lgr/ActLgr.xdt", "snow.lgr\r\n"}}, false, "snow.lgr", "night\n", 0},
      {"a name with a comma and an escape", {{"Lgr/ActLgr.xdt", "a, \x1b[2Jb\r\n"}}, false, "\"a, \\x1b[2Jb\"", "night\n", 0},
      {"a name of the program's own", {{"Lgr/ActLgr.xdt", ".ruxo-skins.old\r\n"}}, false, "", "night\n", 0},
      {"no record", {{"Lgr/ActLgr.xdt", ""}}, false, "", "\n", 0},
      {"a FIFO as the record", {{"Lgr/ActLgr.xdt", ""}}, true, "", "\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir game;
    Snapshot before = StockGame();
    for (const auto& [name, content] : c.changes) {
      if (content.empty())
        before.erase(name);
      else
        before[name] = content;
    }
    MakeEntries(game.path(), before);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((game.path() / "Lgr/ActLgr.xdt").c_str(), 0644), 0);
    }
    TerminalRun run(game.path());
    ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
    EXPECT_EQ(run.screen(), Prompt("default, night, rain", c.inUse));
    run.Type(c.typed);
    EXPECT_EQ(run.Finish(), c.status);
  }
}

// The prompt's line of skins shows each listed name as the locale's
// terminal can show it, and leaves out every name with a control character.
TEST(TerminalTest, SkinsLineShowsNamesEscaped) {
  for (const TestLocale& locale : TestLocales()) {
    for (const ShownName& kind : NamesOfEachKind()) {
      SCOPED_TRACE(std::string(locale.what) + ", " + kind.what);
      ScopedTempDir game;
      MakeEntries(game.path(), Game({{"Lgr/" + kind.name + ".lgr", "planted"}}));
      TerminalRun run(game.path(), 0, locale.environment);
      ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
      const std::string skins = kind.listed ? "default, " + locale.Shown(kind) + ", night, rain" : "default, night, rain";
      EXPECT_EQ(run.screen(), Prompt(skins));
      run.Type("\x04");
      EXPECT_EQ(run.Finish(), 0);
    }
  }
}

// The report of a start folder that cannot be entered again names its path
// as the locale's terminal can show it.
TEST(TerminalTest, LostStartFolderShownEscaped) {
  for (const TestLocale& locale : TestLocales()) {
    for (const ShownName& kind : NamesOfEachKind()) {
      SCOPED_TRACE(std::string(locale.what) + ", " + kind.what);
      ScopedTempDir temp;
      const fs::path game = temp.path() / kind.name;
      MakeEntries(game, StockGame());
      TerminalRun run(game, 0, locale.environment);
      ASSERT_TRUE(run.WaitFor(kQuestion));
      fs::rename(game / "Lgr", temp.path() / "Lgr");
      fs::remove(game);
      run.Type("night\n");
      EXPECT_EQ(run.Finish(), 1);
      const std::string line = "ruxo-skins: fchdir(" + temp.path().string() + "/" + locale.Shown(kind) +
                               "): No such file or directory\r\n";
      EXPECT_TRUE(run.screen().ends_with(line)) << run.screen();
    }
  }
}

// Wide characters take two columns, as the terminal shows them: the line of
// skins at 40 columns is 40 columns, not 40 characters that wrap.
TEST(TerminalTest, SkinsLineCountsColumnsOfWideCharacters) {
  const std::string yozora = "\xe5\xa4\x9c\xe7\xa9\xba", ame = "\xe9\x9b\xa8",
                    yukinohi = "\xe9\x9b\xaa\xe3\x81\xae\xe6\x97\xa5";
  ScopedTempDir game;
  MakeEntries(game.path(),
              Game({{"Lgr/" + yozora + ".lgr", "night sky"}, {"Lgr/" + ame + ".lgr", "rain"}, {"Lgr/" + yukinohi + ".lgr", "snow"}}));
  const struct {
    unsigned short columns;
    std::string line;
  } widths[] = {
      // "default, night, rain, " after "Skins: " is 29 columns, 夜空 4, 雨 2, 雪の日 6.
      {45, "default, night, rain, " + yozora + ", " + ame + ", " + yukinohi},
      {44, "default, night, rain, " + yozora + ", " + ame + ", " + yukinohi.substr(0, 3) + "..."},
      {40, "default, night, rain, " + yozora + ", " + ame + "..."},
      {39, "default, night, rain, " + yozora + ", ..."},
      {36, "default, night, rain, " + yozora + "..."},
      {35, "default, night, rain, " + yozora.substr(0, 3) + "..."},
  };
  for (const auto& w : widths) {
    SCOPED_TRACE(w.columns);
    TerminalRun run(game.path(), w.columns, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
    EXPECT_EQ(run.screen(), Prompt(w.line));
    run.Type("\x04");
    EXPECT_EQ(run.Finish(), 0);
  }
}

// A name that would read as two, or whose blanks at either end would not
// show, is quoted in the line.
TEST(TerminalTest, SkinsLineQuotesNamesThatWouldMislead) {
  ScopedTempDir game;
  MakeEntries(game.path(), Game({{"Lgr/rain, snow.lgr", "two?"}, {"Lgr/ night .lgr", "spaced"}, {"Lgr/say \"hi\".lgr", "q"}}));
  TerminalRun run(game.path(), 0, {"LC_ALL=C.UTF-8"});
  ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
  EXPECT_EQ(run.screen(), Prompt("default, \" night \", night, rain, \"rain, snow\", \"say \\\"hi\\\"\""));
  run.Type("rain, snow\n");
  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(ReadFile(game.path() / "Lgr/default.lgr"), "two?");
}

// With standard error going to a log, the prompt is written to the
// controlling terminal; without one, to standard error as before.
TEST(TerminalTest, PromptGoesToTheControllingTerminal) {
  const struct {
    const char* what;
    bool controlling;
    bool promptInLog;
  } cases[] = {
      {"a controlling terminal", true, false},
      {"no controlling terminal (setsid)", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir temp;
    const fs::path game = temp.path() / "game", log = temp.path() / "errors.log";
    MakeEntries(game, StockGame());
    TerminalRun run(game, {.columns = 80, .errors = log, .controlling = c.controlling});
    const std::string prompt = Prompt("default, night, rain");
    if (c.promptInLog) {
      for (int i = 0; i < 500 && (!fs::exists(log) || ReadFile(log).size() + 2 < prompt.size()); ++i) ::usleep(10000);
      std::string expected = prompt;
      for (size_t at = 0; (at = expected.find("\r\n", at)) != std::string::npos;) expected.erase(at, 1);
      EXPECT_EQ(ReadFile(log), expected);
    } else {
      ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
      EXPECT_EQ(run.screen(), prompt);
    }
    run.Type("night\n");
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(TakeSnapshot(game), NightInUse());
    if (!c.promptInLog) {
      EXPECT_EQ(ReadFile(log), "");
    }
  }
}

// With -C the run works in the game's folder but returns to the folder it
// was started in: removed while the prompt waits, that folder is reported.
TEST(TerminalTest, DirectoryOptionStillReturnsToTheStartFolder) {
  ScopedTempDir temp;
  const fs::path start = temp.path() / "start", game = temp.path() / "game";
  fs::create_directories(start);
  MakeEntries(game, StockGame());
  TerminalRun run(start, {.arguments = {"-C", "../game"}});
  ASSERT_TRUE(run.WaitFor(kQuestion)) << run.screen();
  EXPECT_EQ(run.screen(), Prompt("default, night, rain"));
  fs::remove(start);
  run.Type("night\n");
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_TRUE(run.screen().ends_with("ruxo-skins: fchdir(" + start.string() + "): No such file or directory\r\n"))
      << run.screen();
  EXPECT_EQ(TakeSnapshot(game), NightInUse());
}

}  // namespace
