#include "switch/switch_skin.h"

#include "dialogs/dialogs.h"
#include "switch/os.h"
#include "switch/record.h"
#include "switch/skin_list.h"
#include "switch/skin_names.h"
#include "switch/switch_failure.h"

namespace {

const std::string kDefault(kDefaultSkin);
const std::string kStock(kStockSkin);
const std::string kParking(kParkingSkin);

std::string FirstNonEmpty(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (!argument.empty()) return argument;
  return std::string();
}

}  // namespace

int SwitchSkin(const std::vector<std::string>& arguments) {
  const std::string startFolder = CurrentDirectory();
  try {
    ChangeDirectory(std::string(kSkinFolder));

    // The prompt comes only after the skin folder was entered.
    std::string chosen = FirstNonEmpty(arguments);
    if (chosen.empty()) chosen = AskSkinName(SkinNamesToOffer());
    if (chosen.find('.') == std::string::npos) chosen += kSkinSuffix;
    if (!SkinFileExists(chosen)) chosen = kStock;
    if (chosen == kDefault) chosen = kStock;

    std::string active = ReadActiveSkinRecord();
    if (active == kDefault) active = kStock;
    if (SkinFileExists(active)) active = kParking;
    // A name the record cannot hold fails the switch before any file moves.
    ActiveSkinRecordLine(chosen);

    // Park the outgoing skin. Renames never replace, so a taken name is
    // refused rather than lost; "unknown.lgr" is the one place left to try.
    std::string parkedAs;
    if (SkinFileExists(kDefault)) {
      if (RenameNoReplace(kDefault, active)) {
        parkedAs = active;
      } else if (active != kParking && RenameNoReplace(kDefault, kParking)) {
        parkedAs = kParking;
      } else {
        throw SwitchFailure("the skin in use cannot be parked");
      }
    }
    auto unpark = [&] {
      if (!parkedAs.empty()) RenameNoReplace(parkedAs, kDefault);
    };

    // The chosen name is tested again: the fallback "default.xlgr" may be a
    // folder, or may exist only now that the stock skin was parked there.
    if (!SkinFileExists(chosen) || !RenameNoReplace(chosen, kDefault)) {
      unpark();
      throw SwitchFailure("the chosen skin cannot be put in use");
    }

    try {
      WriteActiveSkinRecord(chosen);
    } catch (...) {
      // Undone in reverse order. An undo the system refuses (a name taken in
      // the meantime) leaves the file where it is: never replaced, never lost.
      RenameNoReplace(kDefault, chosen);
      unpark();
      throw;
    }
  } catch (...) {
    ShowSwitchFailure();
  }
  ChangeDirectory(startFolder);
  return 0;
}
