#include "program.h"

#include "dialogs/dialogs.h"
#include "display_text.h"
#include "options.h"
#include "skin_names.h"
#include "switch/os.h"
#include "switch/record.h"
#include "switch/switch_failure.h"
#include "switch/skin_list.h"
#include "switch/switch_skin.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: ruxo-skins [-C DIR] [--] [SKIN]\n"
    "       ruxo-skins [-C DIR] --list\n"
    "       ruxo-skins --help | --version\n"
    "Makes SKIN the skin the game uses; run it in the game's folder, the one\n"
    "that holds \"Lgr\", or name that folder with -C. Without SKIN, it asks\n"
    "for the skin's name.\n"
    "\n"
    "  -C DIR, --directory=DIR\n"
    "             work in the game's folder DIR, as if started there\n"
    "  --list     print the names of the skins in \"Lgr\", one a line\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "  --         end of options: the next argument is the skin's name\n";

// The usage error's line and the usage, for standard error.
int UsageError(const ProgramOutput& write, std::string_view problem) {
  write.errors(ErrorLine(problem) + std::string(kUsage));
  return 2;
}

// A script must not take a list cut short by a full disk for the whole one.
bool Print(const ProgramOutput& write, std::string_view text) {
  if (write.output(text)) return true;
  write.errors(ErrorLine("cannot write to standard output"));
  return false;
}

int ListSkins(const std::vector<std::string>& gameFolders, const ProgramOutput& write) {
  for (const std::string& folder : gameFolders) {
    try {
      ChangeDirectory(folder);
    } catch (const SystemFailure& failure) {
      // An empty name is shown as one, not as nothing.
      const std::string shown = folder.empty() ? "\"\"" : folder;
      write.errors(ErrorLine(shown + ": cannot enter the game's folder: " + failure.reason()));
      return 1;
    }
  }
  SkinList list;
  try {
    list = ListSkinNames(std::string(kSkinFolder), IsOptionWord);
  } catch (const SwitchFailure& failure) {
    write.errors(ErrorLine("cannot list the skins: " + std::string(failure.what())));
    return 1;
  }
  // Scripts read the names' own bytes; a name a terminal would act on is
  // never listed. Written in pieces, so that the text of a large list is
  // never held twice.
  std::string text;
  for (const std::string& name : list.names) {
    text += name;
    text += '\n';
    if (text.size() >= 64 * 1024) {
      if (!Print(write, text)) return 1;
      text.clear();
    }
  }
  if (!text.empty() && !Print(write, text)) return 1;
  return 0;
}

// What the prompt offers in the skin folder, the working directory then:
// every skin the list admits, and the record's name as the skin in use. A
// folder that cannot be read offers "default" alone, a record that cannot be
// read at once (missing, a FIFO, a name of the program's own) shows no skin
// in use: the switch reads the record again after the prompt, and says then
// what is wrong with it.
SkinOffer ReadOfferedSkins() {
  SkinOffer offer;
  try {
    offer.names = ListSkinNames(".", IsOptionWord).names;
  } catch (const SwitchFailure&) {
    offer.names = {std::string(kPromptDefault)};
  }
  try {
    offer.inUse = ReadActiveSkinRecord();
  } catch (const SwitchFailure&) {
    offer.inUse.clear();
  }
  return offer;
}

}  // namespace

std::string ErrorLine(std::string_view text) { return "ruxo-skins: " + DisplayText(text) + "\n"; }

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine commandLine;
  auto first = arguments.begin();
  auto skipEmpty = [&] {
    while (first != arguments.end() && first->empty()) ++first;
  };
  for (skipEmpty(); first != arguments.end(); skipEmpty()) {
    if (*first == kDirectoryOption) {
      if (++first == arguments.end()) {
        commandLine.command = Command::kUsageError;
        commandLine.problem = "option -C needs a folder";
        return commandLine;
      }
      commandLine.gameFolders.push_back(*first++);
    } else if (first->starts_with(kDirectoryPrefix)) {
      commandLine.gameFolders.push_back(first++->substr(kDirectoryPrefix.size()));
    } else {
      break;
    }
  }
  if (first == arguments.end()) return commandLine;
  if (*first == kListOption) commandLine.command = Command::kList;
  if (*first == kHelpOption) commandLine.command = Command::kHelp;
  if (*first == kVersionOption) commandLine.command = Command::kVersion;
  if (commandLine.command != Command::kSwitch) return commandLine;
  if (*first == kEndOfOptions)
    ++first;
  else
    commandLine.nameMayBeOption = first->starts_with('-');
  commandLine.skinArguments.assign(first, arguments.end());
  return commandLine;
}

int RunProgram(const std::vector<std::string>& arguments, const ProgramOutput& write) {
  CommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.command) {
    case Command::kList:
      return ListSkins(commandLine.gameFolders, write);
    case Command::kUsageError:
      return UsageError(write, commandLine.problem);
    case Command::kHelp:
      return Print(write, kUsage) ? 0 : 1;
    case Command::kVersion:
      return Print(write, "ruxo-skins " RUXO_VERSION "\n") ? 0 : 1;
    case Command::kSwitch:
      break;
  }
  const SwitchOutcome outcome =
      SwitchSkin(commandLine.skinArguments, [] { return AskSkinName(ReadOfferedSkins); },
                 {commandLine.gameFolders, commandLine.nameMayBeOption});
  if (outcome.unknownOption) {
    if (outcome.lostStartFolder) throw *outcome.lostStartFolder;
    return UsageError(write, "unknown option");
  }
  if (!outcome.switched) {
    // The notice's words are fixed; the cause goes where a terminal or the
    // desktop session's log shows it, after the notice.
    ShowSwitchFailure();
    write.errors(ErrorLine(outcome.cause));
  }
  if (outcome.lostStartFolder) throw *outcome.lostStartFolder;
  return 0;
}
