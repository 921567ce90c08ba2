#include "record.h"

#include "os.h"
#include "skin_names.h"
#include "switch_failure.h"

namespace {

// What ends the name when the record is read.
constexpr std::string_view kNameEnds = "\r\x1a";

}  // namespace

std::string ParseActiveSkinRecord(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find_first_of(kNameEnds)));
}

std::string FormatActiveSkinRecord(std::string_view name) {
  std::string line(name);
  line += "\r\n";
  return line;
}

bool IsActiveSkinRecordLine(std::string_view bytes) {
  return bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n" &&
         bytes.find_first_of(kNameEnds) == bytes.size() - 2;
}

std::string ReadActiveSkinRecord() { return ReadActiveSkinRecordFrom(std::string(kRecordFile)); }

std::string ReadActiveSkinRecordFrom(const std::string& file) {
  // One byte more than the longest name tells a name of that length from a
  // longer one.
  const TextFileHead head = ReadTextFileHead(file, kLongestRecordedName + 1, kNameEnds);
  const std::string bytes = ParseActiveSkinRecord(head.bytes);
  if (bytes.size() > kLongestRecordedName || bytes.find('\0') != std::string::npos) return std::string();
  std::string name = NameFromRecordBytes(bytes);
  if (head.writableByOthers && HasFolderPart(name)) return std::string();
  // A skin parked under one of the program's own names would be hidden, and
  // taken for what a killed run left.
  if (IsProgramFileName(name)) return std::string();
  return name;
}

std::string ActiveSkinRecordLine(const std::string& name) {
  std::string bytes = RecordBytesFromName(name);
  if (bytes.find_first_of(kNameEnds) != std::string::npos)
    throw SwitchFailure("it holds a carriage return or Ctrl-Z");
  return FormatActiveSkinRecord(bytes);
}

TempFile PrepareActiveSkinRecord(const std::string& name) {
  const std::string line = ActiveSkinRecordLine(name);
  return CreateFileLike(std::string(kNewRecordFile), line, std::string(kRecordFile));
}

void SwapInActiveSkinRecord(TempFile& line) {
  const std::string record(kRecordFile), old(kOldRecordFile);
  // A first run has no record to set aside. One that was swapped for a
  // folder or a link since it was read is not the record to keep.
  const FileFacts facts = LookUpFile(record);
  if (facts.exists && !facts.regular) throw SwitchFailure("not a regular file");
  const bool hadRecord = facts.exists;
  // What a killed run left under that name was put right before; anything
  // there now is not the program's to replace.
  if (hadRecord && LookUpFile(old).exists) throw SwitchFailure("\"" + old + "\" is in the way");
  if (hadRecord) RenameOver(record, old);
  try {
    line.Keep(record);
  } catch (...) {
    if (hadRecord) RenameOver(old, record);
    throw;
  }
}

void KeepActiveSkinRecord() { RemoveFile(std::string(kOldRecordFile)); }

void PutBackActiveSkinRecord() {
  const std::string record(kRecordFile), old(kOldRecordFile);
  if (LookUpFile(old).exists) RenameOver(old, record);
}

void WriteActiveSkinRecord(const std::string& name) {
  TempFile line = PrepareActiveSkinRecord(name);
  SwapInActiveSkinRecord(line);
  KeepActiveSkinRecord();
}
