#include "switch_skin.h"

#include <exception>
#include <string_view>

#include "os.h"
#include "record.h"
#include "skin_list.h"
#include "skin_names.h"

namespace {

const std::string kDefault(kDefaultSkin);
const std::string kStock(kStockSkin);
const std::string kParking(kParkingSkin);

std::string FirstNonEmpty(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (!argument.empty()) return argument;
  return std::string();
}

// A name in the skin folder as the player knows it: from the folder the
// program was started in.
std::string InSkinFolder(const std::string& name) {
  if (name.empty() || name == ".") return std::string(kSkinFolder);
  const bool absolute = name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':');
  return absolute ? name : std::string(kSkinFolder) + "/" + name;
}

// "file: what failed: reason", the cause line without the program's name.
std::string Cause(const std::string& file, std::string_view failed, const std::string& reason) {
  std::string cause = file.empty() ? std::string() : file + ": ";
  cause += failed;
  cause += ": ";
  cause += reason;
  return cause;
}

// Runs one step of the switch; a failure of it stops the switch with the
// cause in the player's words: `file`, what `failed`, and the reason. An
// empty `file` names the path the system refused.
template <typename Step>
auto Attempt(const std::string& file, std::string_view failed, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const SystemFailure& failure) {
    throw SwitchFailure(Cause(file.empty() ? InSkinFolder(failure.path()) : file, failed, failure.reason()));
  } catch (const std::exception& failure) {
    const auto* known = dynamic_cast<const SwitchFailure*>(&failure);
    throw SwitchFailure(Cause(file, failed, known != nullptr ? known->reason() : failure.what()));
  }
}

// Why a rename to `to` did not happen, in words for the cause line.
std::string WhyNot(const RenameResult& rename, const std::string& to) {
  switch (rename.kind) {
    case RenameResult::kTaken:
      return "\"" + to + "\" is taken";
    case RenameResult::kMissing:
      return "the file is missing";
    default:
      return rename.reason;
  }
}

}  // namespace

SwitchOutcome SwitchSkin(const std::vector<std::string>& arguments, const AskForSkinName& ask) {
  // Held rather than named: the way back works however deep the folder lies.
  const FolderHandle startFolder = OpenCurrentDirectory();
  SwitchOutcome outcome;
  const std::string recordFile = InSkinFolder(std::string(kRecordFile));
  try {
    Attempt(std::string(kSkinFolder), "cannot enter the skin folder",
            [] { ChangeDirectory(std::string(kSkinFolder)); });

    // The prompt comes only after the skin folder was entered.
    std::string chosen = FirstNonEmpty(arguments);
    if (chosen.empty()) {
      std::optional<std::string> answer =
          Attempt("", "cannot ask for the skin's name", [&] { return ask(SkinNamesToOffer()); });
      if (!answer) throw SwitchFailure("cannot ask for the skin's name: no terminal or desktop to ask on");
      chosen = *answer;
    }
    // Runs take turns from here until the record is written: a run that
    // settled its names while another one moved skins would park them under
    // wrong names. The lock goes before the notice is shown.
    SkinFolderLock lock =
        Attempt(std::string(kSkinFolder), "cannot lock the skin folder", [] { return LockSkinFolder(); });
    if (lock.held()) RemoveLeftovers(IsActiveSkinRecordLine);
    if (chosen.find('.') == std::string::npos) chosen += kSkinSuffix;
    // The record and the switch's own temporary files are never skins.
    if (!SkinFileExists(chosen) || IsProgramFileName(chosen)) chosen = kStock;
    if (chosen == kDefault) chosen = kStock;

    const std::string recorded = Attempt(recordFile, "cannot read the record", [] { return ReadActiveSkinRecord(); });
    const std::string ownName = recorded == kDefault ? kStock : recorded;
    const std::string active = SkinFileExists(ownName) ? kParking : ownName;
    // A name the record cannot hold fails the switch before any file moves.
    Attempt(recordFile, "cannot record the chosen skin's name", [&] { return ActiveSkinRecordLine(chosen); });

    // Each name's folder is opened once: an undo moves a file back to the
    // very folder it came from, whatever is swapped on the way meanwhile.
    const SkinPlace inUse(kDefault), outgoing(active), parking(kParking), incoming(chosen);

    // Park the outgoing skin. Renames never replace, so a taken name is
    // refused rather than lost; "unknown.lgr" is the one place left to try.
    const SkinPlace* parkedAs = nullptr;
    if (SkinFileExists(kDefault)) {
      RenameResult parked = RenameNoReplace(inUse, outgoing);
      const bool ownNameRefused = active == kParking || parked.kind == RenameResult::kTaken;
      if (parked.done()) {
        parkedAs = &outgoing;
      } else if (active != kParking && (parked = RenameNoReplace(inUse, parking)).done()) {
        parkedAs = &parking;
      } else {
        const std::string why = ownNameRefused && parked.kind == RenameResult::kTaken
                                    ? ": both its own name \"" + ownName + "\" and \"" + kParking + "\" are taken"
                                    : " as \"" + kParking + "\": " + WhyNot(parked, kParking);
        throw SwitchFailure(InSkinFolder(kDefault) + ": cannot park the skin in use" + why);
      }
    }
    auto unpark = [&] {
      if (parkedAs != nullptr) RenameNoReplace(*parkedAs, inUse);
    };

    // The chosen name is tested again: the fallback "default.xlgr" may be a
    // folder, or may exist only now that the stock skin was parked there.
    const RenameResult placed =
        SkinFileExists(chosen) ? RenameNoReplace(incoming, inUse) : RenameResult{RenameResult::kMissing, {}};
    if (!placed.done()) {
      unpark();
      throw SwitchFailure(Cause(InSkinFolder(chosen), "cannot put the chosen skin in use", WhyNot(placed, kDefault)));
    }

    // Undone in reverse order. An undo the system refuses (a name taken in
    // the meantime) leaves the file where it is: never replaced, never lost.
    auto undo = [&] {
      RenameNoReplace(inUse, incoming);
      unpark();
    };
    try {
      Attempt(recordFile, "cannot write the record", [&] { WriteActiveSkinRecord(chosen); });
    } catch (...) {
      undo();
      throw;
    }
    // Success is reported only once the new names are on disk. Where they
    // cannot be, the old names and the old line are put back.
    try {
      Attempt("", "cannot save the switch to disk", [&] { FlushFolders({&inUse, &incoming, parkedAs}); });
    } catch (...) {
      undo();
      try {
        WriteActiveSkinRecord(recorded);
      } catch (...) {
      }
      throw;
    }
    outcome.switched = true;
  } catch (const std::exception& failure) {
    outcome.cause = failure.what();
  }
  try {
    ReturnToDirectory(startFolder);
  } catch (const SystemFailure& failure) {
    outcome.lostStartFolder = failure;
  }
  return outcome;
}
