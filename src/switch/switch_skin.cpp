#include "switch_skin.h"

#include <exception>
#include <string_view>
#include <utility>

#include "os.h"
#include "record.h"
#include "skin_names.h"

namespace {

const std::string kDefault(kDefaultSkin);
const std::string kStock(kStockSkin);
const std::string kParking(kParkingSkin);
const std::string kRecord(kRecordFile);

std::string FirstNonEmpty(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (!argument.empty()) return argument;
  return std::string();
}

// A name in the skin folder as the player knows it: from the folder the
// program was started in.
std::string InSkinFolder(const std::string& name) {
  if (name.empty() || name == ".") return std::string(kSkinFolder);
  return IsAbsoluteName(name) ? name : std::string(kSkinFolder) + "/" + name;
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

// The fixed name that `name` is, spelled as it is fixed: where a folder
// folds case, "Default.lgr" is "default.lgr" when both are one file. Other
// names come back as they are.
std::string AsFixedName(const std::string& name) {
  for (std::string_view fixed : {kDefaultSkin, kStockSkin, kParkingSkin, kRecordFile})
    if (SameFixedName(name, fixed)) return std::string(fixed);
  for (std::string_view fixed : kProgramFiles)
    if (SameFixedName(name, fixed)) return std::string(fixed);
  return name;
}

// The chosen skin's own name once the run's rules are applied: ".lgr" added
// to a name without a dot, the stock skin for "default.lgr", for a name that
// is no skin and for one of the program's own files.
std::string SettleChosenName(std::string chosen) {
  if (chosen.find('.') == std::string::npos) chosen += kSkinSuffix;
  chosen = AsFixedName(chosen);
  if (chosen == kDefault || IsProgramFileName(chosen) || !SkinFileExists(chosen)) return kStock;
  return chosen;
}

// The own name of the skin in use, from what a record holds: "default.lgr"
// stands for the stock skin; one of the program's own files is a name no
// skin may be parked under, as the empty name is.
std::string OwnNameFromRecord(const std::string& recorded) {
  const std::string name = AsFixedName(recorded);
  if (IsProgramFileName(name)) return std::string();
  return name == kDefault ? kStock : name;
}

// What the program leaves under the record's new name: nothing of its own,
// a whole record line, or, cut short by a kill or a power cut, the start of
// one.
enum class NewLine { kNotOurs, kStarted, kWhole };

NewLine ShapeOfNewLine(const std::string& file) {
  const FileFacts facts = LookUpFile(file);
  if (!facts.regular || facts.links != 1 || facts.size > kLongestRecordedName + 2) return NewLine::kNotOurs;
  try {
    const std::string bytes = ReadTextFileHead(file, static_cast<std::size_t>(facts.size), "").bytes;
    if (IsActiveSkinRecordLine(bytes)) return NewLine::kWhole;
    const std::size_t end = bytes.find_first_of("\r\x1a");
    return end == std::string::npos || (bytes[end] == '\r' && end + 1 == bytes.size()) ? NewLine::kStarted
                                                                                          : NewLine::kNotOurs;
  } catch (const SwitchFailure&) {
    return NewLine::kNotOurs;
  }
}

// Puts back what a run that was killed, or lost its power, left of its
// switch, before anything is read: its placeholders, then the record.
//
// The record set aside and the record under its name: the new line had taken
// the record's name, so the switch had been made (an undo gives the new line
// its own name back first); the set-aside one goes. Otherwise the old line
// (set aside, or still the record) and a whole new line are weighed: the
// switch that wrote the new line was complete when the old line's skin lies
// under its own name, the new line's does not, and a skin lies under
// "default.lgr". Then the new line is the record, else the old one is.
void PutBackWhatAStoppedRunLeft(SkinFolderLock& lock) {
  RemoveLeftoverPlaceholders();
  const std::string old(kOldRecordFile), fresh(kNewRecordFile);
  const FileFacts oldFacts = LookUpFile(old);
  const bool freshExists = LookUpFile(fresh).exists;
  if (!oldFacts.exists && !freshExists) return;
  const FileFacts recordFacts = LookUpFile(kRecord);
  const bool oldIsOurs = oldFacts.regular && oldFacts.links == 1;
  bool takeNewLine = false;
  if (oldFacts.exists && recordFacts.exists) {
    if (oldIsOurs) RemoveFile(old);
  } else if (freshExists) {
    const std::string& oldFile = oldFacts.exists ? old : kRecord;
    auto ownNameIn = [](const std::string& file) -> std::optional<std::string> {
      try {
        return OwnNameFromRecord(ReadActiveSkinRecordFrom(file));
      } catch (const SwitchFailure&) {
        return std::nullopt;
      }
    };
    std::optional<std::string> before, after;
    if (LookUpFile(oldFile).exists && ShapeOfNewLine(fresh) == NewLine::kWhole) {
      before = ownNameIn(oldFile);
      after = ownNameIn(fresh);
    }
    takeNewLine = before && after && !before->empty() && *before != *after && SkinFileExists(*before) &&
                  !SkinFileExists(*after) && SkinFileExists(kDefault);
  }
  if (takeNewLine) {
    // Locked before it takes the record's name: a run that starts meanwhile
    // must find the new record locked, as the old one was.
    lock.Extend(fresh);
    // As a switch swaps it in: the record still there is set aside first,
    // locked until the new line has its name, so that no waiting run takes
    // its turn on a record about to be replaced. Then the set-aside one is
    // let go before it is removed: a file removed while open stays behind,
    // hidden, on FUSE file systems. Renamed by name, never owned: a swap
    // that fails must leave the killed run's line for the next run.
    if (recordFacts.exists) RenameOver(kRecord, old);
    RenameOver(fresh, kRecord);
    lock.Release(old);
    if (oldIsOurs || recordFacts.exists) RemoveFile(old);
    return;
  }
  if (oldIsOurs && !recordFacts.exists) RenameOver(old, kRecord);
  if (ShapeOfNewLine(fresh) != NewLine::kNotOurs) RemoveFile(fresh);
}

// What a switch has changed so far, undone in reverse when it cannot be
// completed: the skins first, then the record, so that a run killed while
// undoing leaves a state the next run reads right (see above). Each step of
// the switch goes through it, so nothing is done that it does not know of.
class SwitchUndo {
 public:
  explicit SwitchUndo(SkinFolderLock& lock) : lock_(lock) {}
  SwitchUndo(const SwitchUndo&) = delete;
  SwitchUndo& operator=(const SwitchUndo&) = delete;
  // A backstop only: the run rolls back itself, to report what stayed.
  ~SwitchUndo() {
    try {
      Rollback();
    } catch (...) {
    }
  }

  void PrepareRecord(const std::string& name) { newLine_ = PrepareActiveSkinRecord(name); }
  const std::string& newLine() const { return newLine_.name(); }
  RenameResult Rename(const SkinPlace& from, const std::string& fromName, const SkinPlace& to,
                      const std::string& toName) {
    RenameResult renamed = RenameNoReplace(from, to);
    if (renamed.done()) moves_.push_back({&from, fromName, &to, toName});
    return renamed;
  }
  void SwapInRecord() {
    SwapInActiveSkinRecord(newLine_);
    swapped_ = true;
  }
  // The switch is on disk: the old record goes, and nothing is undone.
  void Commit() {
    moves_.clear();
    swapped_ = false;
    KeepActiveSkinRecord();
  }

  // Undoes what was done and returns what could not be undone, in words for
  // the cause line ("" when everything was).
  std::string Rollback() {
    std::string left;
    // The new line gives the record's name up first: a run killed while it
    // undoes then leaves the two lines for the next run to weigh, not a
    // record that names skins that were already moved back.
    if (swapped_) {
      try {
        newLine_ = TakeOver(kRecord, std::string(kNewRecordFile));
      } catch (const SystemFailure& failure) {
        left += "; the new record stayed " + InSkinFolder(kRecord) + ": " + failure.reason();
      }
    }
    // A rename back that the system refuses (a name taken in the meantime,
    // a folder made read-only) leaves the file where it is: never replaced,
    // never lost, and named.
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
      const RenameResult back = RenameNoReplace(*move->to, *move->from);
      if (!back.done())
        left += "; " + InSkinFolder(move->fromName) + " was left as " + InSkinFolder(move->toName) + ": " +
                WhyNot(back, move->fromName);
    }
    moves_.clear();
    if (swapped_) {
      try {
        PutBackActiveSkinRecord();
      } catch (const SwitchFailure& failure) {
        left += "; the old record was left as " + InSkinFolder(std::string(kOldRecordFile)) + ": " + failure.reason();
      }
    }
    // The new line no longer has the record's name: it is let go before it
    // is removed, as a file removed while open stays behind, hidden, on FUSE
    // file systems.
    if (!newLine_.name().empty()) {
      lock_.Release(std::string(kNewRecordFile));
      if (!newLine_.Discard()) left += "; " + InSkinFolder(std::string(kNewRecordFile)) + " could not be removed";
    }
    swapped_ = false;
    return left;
  }

 private:
  struct Move {
    const SkinPlace* from;
    std::string fromName;
    const SkinPlace* to;
    std::string toName;
  };
  SkinFolderLock& lock_;
  std::vector<Move> moves_;
  TempFile newLine_;  // the record's new line while it is not the record
  bool swapped_ = false;
};

// The names and places of one switch. Each name's folder is opened once: an
// undo moves a file back to the very folder it came from, whatever is
// swapped on the way meanwhile.
struct SwitchPlan {
  std::string chosen;  // the own name of the skin to put in use
  std::string active;  // where the skin in use is parked: its own name or "unknown.lgr"
  std::string ownName;  // the skin in use's own name, as recorded
};

// Parks the skin under "default.lgr". Renames never replace, so a taken
// name is refused rather than lost. A refusal that says the own name cannot
// be had leaves "unknown.lgr" to try; one of the skin folder or the device
// (no rights there, read-only, full, an I/O error) stops the switch, as no
// other name would fare better.
// Returns where it was parked, or null when no skin lay there.
const SkinPlace* ParkSkinInUse(const SwitchPlan& plan, const SkinPlace& inUse, const SkinPlace& outgoing,
                               const SkinPlace& parking, SwitchUndo& undo) {
  if (!SkinFileExists(kDefault)) return nullptr;
  RenameResult parked = undo.Rename(inUse, kDefault, outgoing, plan.active);
  if (parked.done()) return &outgoing;
  const bool ownNameTaken = plan.active == kParking || parked.kind == RenameResult::kTaken;
  if (parked.kind != RenameResult::kRefused && plan.active != kParking) {
    parked = undo.Rename(inUse, kDefault, parking, kParking);
    if (parked.done()) return &parking;
  }
  const std::string& triedAs = parked.kind == RenameResult::kRefused ? plan.active : kParking;
  const std::string why = ownNameTaken && parked.kind == RenameResult::kTaken
                              ? ": both its own name \"" + plan.ownName + "\" and \"" + kParking + "\" are taken"
                              : " as \"" + triedAs + "\": " + WhyNot(parked, triedAs);
  throw SwitchFailure(InSkinFolder(kDefault) + ": cannot park the skin in use" + why);
}

// Puts the chosen skin under "default.lgr". Its name is tested again: the
// fallback "default.xlgr" may be a folder, or may exist only now that the
// stock skin was parked there.
void PutChosenSkinInUse(const SwitchPlan& plan, const SkinPlace& incoming, const SkinPlace& inUse, SwitchUndo& undo) {
  const RenameResult placed = SkinFileExists(plan.chosen) ? undo.Rename(incoming, plan.chosen, inUse, kDefault)
                                                           : RenameResult{RenameResult::kMissing, {}};
  if (!placed.done())
    throw SwitchFailure(Cause(InSkinFolder(plan.chosen), "cannot put the chosen skin in use", WhyNot(placed, kDefault)));
}

// Moves the skins and rewrites the record; on any failure undoes what it did
// and raises the cause, with what could not be undone.
void MakeTheSwitch(const SwitchPlan& plan, SkinFolderLock& lock) {
  const std::string recordFile = InSkinFolder(kRecord);
  // Outlive the undo, which renames through them.
  const SkinPlace inUse(kDefault), outgoing(plan.active), parking(kParking), incoming(plan.chosen);
  SwitchUndo undo(lock);
  try {
    // Written before any skin moves: a full disk or a record the player may
    // not write stops the switch while nothing has changed.
    Attempt(recordFile, "cannot write the record", [&] { undo.PrepareRecord(plan.chosen); });
    lock.Extend(undo.newLine());
    const SkinPlace* parkedAs = ParkSkinInUse(plan, inUse, outgoing, parking, undo);
    PutChosenSkinInUse(plan, incoming, inUse, undo);
    Attempt(recordFile, "cannot write the record", [&] { undo.SwapInRecord(); });
    // Success is reported only once the new names are on disk; until then
    // the old record is kept, to be put back if they cannot be.
    Attempt("", "cannot save the switch to disk", [&] { FlushFolders({&inUse, &incoming, parkedAs}); });
    // The set-aside record is let go before Commit removes it: a file that
    // is still open when it is removed stays behind on some FUSE file
    // systems as a hidden one.
    lock.Release(std::string(kOldRecordFile));
    undo.Commit();
  } catch (const std::exception& failure) {
    throw SwitchFailure(failure.what() + undo.Rollback());
  }
}

// The chosen skin's name: `named`, else the player's answer. The prompt
// comes only after the skin folder was entered.
std::string ChooseSkin(std::string named, const AskForSkinName& ask) {
  if (!named.empty()) return named;
  std::optional<std::string> answer = Attempt("", "cannot ask for the skin's name", [&] { return ask(); });
  if (!answer) throw SwitchFailure("cannot ask for the skin's name: no terminal or desktop to ask on");
  return *answer;
}

// Enters the skin folder and tells whether `name` names a skin there under
// the run's rules. False where there is no skin folder to enter.
bool SkinFolderHolds(const std::string& name) {
  try {
    ChangeDirectory(std::string(kSkinFolder));
  } catch (const SwitchFailure&) {
    return false;
  }
  return SettleChosenName(name) != kStock;
}

// The names of the switch, settled under the lock. A name the record cannot
// hold fails the switch before any file moves.
SwitchPlan PlanTheSwitch(std::string chosen) {
  const std::string recordFile = InSkinFolder(kRecord);
  SwitchPlan plan;
  plan.chosen = SettleChosenName(std::move(chosen));
  // Read by its name, not through the lock: where the file system has no
  // locks there is no descriptor, and the lock may be on the set-aside
  // record that was put back under the name since.
  const std::string recorded = Attempt(recordFile, "cannot read the record", [] { return ReadActiveSkinRecord(); });
  plan.ownName = OwnNameFromRecord(recorded);
  plan.active = SkinFileExists(plan.ownName) ? kParking : plan.ownName;
  Attempt(recordFile, "cannot record the chosen skin's name", [&] { return ActiveSkinRecordLine(plan.chosen); });
  return plan;
}

// The switch from the skin folder on, to the skin named `named` or, when it
// is empty, to the one `ask` gives.
void SwitchInSkinFolder(const std::string& named, const AskForSkinName& ask) {
  const std::string recordFile = InSkinFolder(kRecord);
  std::string chosen = ChooseSkin(named, ask);
  // Runs take turns from here until the switch is on disk: a run that
  // settled its names while another one moved skins would park them under
  // wrong names. The lock goes before the notice is shown.
  SkinFolderLock lock = Attempt(recordFile, "cannot lock the record", [] { return LockSkinFolder(); });
  Attempt(recordFile, "cannot put back what a stopped run left", [&] { PutBackWhatAStoppedRunLeft(lock); });
  MakeTheSwitch(PlanTheSwitch(std::move(chosen)), lock);
}

}  // namespace

SwitchOutcome SwitchSkin(const std::vector<std::string>& arguments, const AskForSkinName& ask,
                         const SwitchStart& start) {
  // Held rather than named: the way back works however deep the folder lies.
  const FolderHandle startFolder = OpenCurrentDirectory();
  SwitchOutcome outcome;
  try {
    for (const std::string& folder : start.gameFolders)
      // An empty name is shown as one, not as nothing.
      Attempt(folder.empty() ? "\"\"" : folder, "cannot enter the game's folder", [&] { ChangeDirectory(folder); });
    const std::string named = FirstNonEmpty(arguments);
    // A mistyped option must not bring the stock skin back in silence.
    if (start.nameMayBeOption) {
      outcome.unknownOption = !SkinFolderHolds(named);
    } else {
      Attempt(std::string(kSkinFolder), "cannot enter the skin folder",
              [] { ChangeDirectory(std::string(kSkinFolder)); });
    }
    if (!outcome.unknownOption) {
      SwitchInSkinFolder(named, ask);
      outcome.switched = true;
    }
  } catch (const std::exception& failure) {
    outcome.cause = failure.what();
  }
  try {
    ReturnToDirectory(startFolder);
  } catch (const SystemFailure&) {
    outcome.lostStartFolder = std::current_exception();
  }
  return outcome;
}
