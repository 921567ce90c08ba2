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

std::string ReadActiveSkinRecord() {
  // One byte more than the longest name tells a name of that length from a
  // longer one.
  const TextFileHead head = ReadTextFileHead(std::string(kRecordFile), kLongestRecordedName + 1, kNameEnds);
  const std::string bytes = ParseActiveSkinRecord(head.bytes);
  if (bytes.size() > kLongestRecordedName || bytes.find('\0') != std::string::npos) return std::string();
  std::string name = NameFromRecordBytes(bytes);
  if (head.writableByOthers && HasFolderPart(name)) return std::string();
  return name;
}

std::string ActiveSkinRecordLine(const std::string& name) {
  std::string bytes = RecordBytesFromName(name);
  if (bytes.find_first_of(kNameEnds) != std::string::npos)
    throw SwitchFailure("it holds a carriage return or Ctrl-Z");
  return FormatActiveSkinRecord(bytes);
}

void WriteActiveSkinRecord(const std::string& name) {
  ReplaceFileAtomically(std::string(kRecordFile), ActiveSkinRecordLine(name));
}
