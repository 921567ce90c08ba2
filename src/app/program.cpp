#include "program.h"

#include "dialogs/dialogs.h"
#include "display_text.h"
#include "options.h"
#include "skin_names.h"
#include "switch/switch_failure.h"
#include "switch/skin_list.h"
#include "switch/switch_skin.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: ruxo-skins [--] [SKIN]\n"
    "       ruxo-skins --list | --help | --version\n"
    "Makes SKIN the skin the game uses; run it in the game's folder, the one\n"
    "that holds \"Lgr\". Without SKIN, it asks for the skin's name.\n"
    "\n"
    "  --list     print the names of the skins in \"Lgr\", one a line\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "  --         end of options: the next argument is the skin's name\n";

// A script must not take a list cut short by a full disk for the whole one.
bool Print(const ProgramOutput& write, std::string_view text) {
  if (write.output(text)) return true;
  write.errors(ErrorLine("cannot write to standard output"));
  return false;
}

int ListSkins(const ProgramOutput& write) {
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

}  // namespace

std::string ErrorLine(std::string_view text) { return "ruxo-skins: " + DisplayText(text) + "\n"; }

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  auto first = arguments.begin();
  while (first != arguments.end() && first->empty()) ++first;
  if (first == arguments.end()) return {};
  if (*first == kListOption) return {Command::kList, {}};
  if (*first == kHelpOption) return {Command::kHelp, {}};
  if (*first == kVersionOption) return {Command::kVersion, {}};
  if (*first == kEndOfOptions) ++first;
  return {Command::kSwitch, std::vector<std::string>(first, arguments.end())};
}

int RunProgram(const std::vector<std::string>& arguments, const ProgramOutput& write) {
  CommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.command) {
    case Command::kList:
      return ListSkins(write);
    case Command::kHelp:
      return Print(write, kUsage) ? 0 : 1;
    case Command::kVersion:
      return Print(write, "ruxo-skins " RUXO_VERSION "\n") ? 0 : 1;
    case Command::kSwitch:
      break;
  }
  const SwitchOutcome outcome = SwitchSkin(commandLine.skinArguments, [] { return AskSkinName(SkinNamesToOffer(IsOptionWord)); });
  if (!outcome.switched) {
    // The notice's words are fixed; the cause goes where a terminal or the
    // desktop session's log shows it, after the notice.
    ShowSwitchFailure();
    write.errors(ErrorLine(outcome.cause));
  }
  if (outcome.lostStartFolder) throw *outcome.lostStartFolder;
  return 0;
}
