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
  // Held rather than named: the way back works however deep the folder lies.
  const FolderHandle startFolder = OpenCurrentDirectory();
  try {
    ChangeDirectory(std::string(kSkinFolder));

    // The prompt comes only after the skin folder was entered.
    std::string chosen = FirstNonEmpty(arguments);
    if (chosen.empty()) chosen = AskSkinName(SkinNamesToOffer());
    // Runs take turns from here until the record is written: a run that
    // settled its names while another one moved skins would park them under
    // wrong names. The lock goes before the notice is shown.
    SkinFolderLock lock = LockSkinFolder();
    if (lock.held()) RemoveLeftovers(IsActiveSkinRecordLine);
    if (chosen.find('.') == std::string::npos) chosen += kSkinSuffix;
    // The record and the switch's own temporary files are never skins.
    if (!SkinFileExists(chosen) || IsProgramFileName(chosen)) chosen = kStock;
    if (chosen == kDefault) chosen = kStock;

    const std::string recorded = ReadActiveSkinRecord();
    std::string active = recorded;
    if (active == kDefault) active = kStock;
    if (SkinFileExists(active)) active = kParking;
    // A name the record cannot hold fails the switch before any file moves.
    ActiveSkinRecordLine(chosen);

    // Each name's folder is opened once: an undo moves a file back to the
    // very folder it came from, whatever is swapped on the way meanwhile.
    const SkinPlace inUse(kDefault), outgoing(active), parking(kParking), incoming(chosen);

    // Park the outgoing skin. Renames never replace, so a taken name is
    // refused rather than lost; "unknown.lgr" is the one place left to try.
    const SkinPlace* parkedAs = nullptr;
    if (SkinFileExists(kDefault)) {
      if (RenameNoReplace(inUse, outgoing)) {
        parkedAs = &outgoing;
      } else if (active != kParking && RenameNoReplace(inUse, parking)) {
        parkedAs = &parking;
      } else {
        throw SwitchFailure("the skin in use cannot be parked");
      }
    }
    auto unpark = [&] {
      if (parkedAs != nullptr) RenameNoReplace(*parkedAs, inUse);
    };

    // The chosen name is tested again: the fallback "default.xlgr" may be a
    // folder, or may exist only now that the stock skin was parked there.
    if (!SkinFileExists(chosen) || !RenameNoReplace(incoming, inUse)) {
      unpark();
      throw SwitchFailure("the chosen skin cannot be put in use");
    }

    // Undone in reverse order. An undo the system refuses (a name taken in
    // the meantime) leaves the file where it is: never replaced, never lost.
    auto undo = [&] {
      RenameNoReplace(inUse, incoming);
      unpark();
    };
    try {
      WriteActiveSkinRecord(chosen);
    } catch (...) {
      undo();
      throw;
    }
    // Success is reported only once the new names are on disk. Where they
    // cannot be, the old names and the old line are put back.
    try {
      FlushFolders({&inUse, &incoming, parkedAs});
    } catch (...) {
      undo();
      try {
        WriteActiveSkinRecord(recorded);
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    ShowSwitchFailure();
  }
  ReturnToDirectory(startFolder);
  return 0;
}
