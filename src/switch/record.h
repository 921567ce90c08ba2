// The active-skin record "ActLgr.xdt": one line holding the own name of the
// skin that lies under "default.lgr".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TempFile;

// The longest name a record is read for; a longer first line is a name that
// cannot be used. No system takes a longer path: Linux refuses paths past
// PATH_MAX (4096 bytes), Windows past 32767 UTF-16 units, at most 3 bytes
// each in the widest ANSI code page (UTF-8), 98301 bytes. Reading this much
// costs no memory worth measuring; reading a record whole would let one file
// under that name cost a run all the memory there is.
inline constexpr std::size_t kLongestRecordedName = std::size_t{128} * 1024;

// The name a record's bytes hold: everything up to, not including, the first
// carriage return (13) or Ctrl-Z (26), or the end. A line feed before the
// carriage return is part of the name; whatever follows the line end is
// ignored. An empty record holds the empty name.
std::string ParseActiveSkinRecord(std::string_view bytes);

// The bytes of a record holding `name`: the name, then 13 and 10.
std::string FormatActiveSkinRecord(std::string_view name);

// True for exactly what WriteActiveSkinRecord writes: a name without CR or
// Ctrl-Z, then 13 and 10, and nothing more.
bool IsActiveSkinRecordLine(std::string_view bytes);

// The record's bytes for `name`. Raises SwitchFailure for a name the record
// cannot give back whole: one holding a carriage return or Ctrl-Z, which
// would end it early when read, or one the platform's encoding of the record
// cannot hold.
std::string ActiveSkinRecordLine(const std::string& name);

// Reads the record in the working directory: a regular file, never read
// through a link nor past kLongestRecordedName bytes of its first line.
// Raises SwitchFailure when it is missing, cannot be read, or is not a
// regular file. Changes nothing on disk.
//
// Gives the empty name, which no file has, for a name that cannot be used:
// a first line longer than kLongestRecordedName or holding a NUL byte, one
// of the program's own files, and a name with a folder part, or an absolute
// one, in a record that someone other than the user running could have
// written (TextFileHead): such a record must not send the runner's renames
// outside the skin folder.
std::string ReadActiveSkinRecord();

// The same, of the file `file` in the working directory: the record's new
// line or the old record set aside, as a killed run may have left them.
std::string ReadActiveSkinRecordFrom(const std::string& file);

// A new record is put in place in steps, so that a failed or killed switch
// can always go back to the very file that was there:
//
// Writes the line for `name` to the record's new file, flushed to disk, with
// the record's permissions, and returns it, owned: removed unless it is put
// in place. Raises SwitchFailure when it cannot be written, cannot hold
// `name` (ActiveSkinRecordLine), or the user may not write the record; then
// no new file is left.
TempFile PrepareActiveSkinRecord(const std::string& name);

// Sets the record aside under its other name and keeps `line` under the
// record's name. Raises SwitchFailure; the record is then as it was, and
// `line` still owned.
void SwapInActiveSkinRecord(TempFile& line);

// Removes the record that was set aside: the switch is on disk. Never raises.
void KeepActiveSkinRecord();

// Puts the record that was set aside back under its name, over whatever
// lies there. Raises SwitchFailure when it cannot.
void PutBackActiveSkinRecord();

// Replaces the record in the working directory with one holding `name`, or
// creates it, by the steps above. Raises SwitchFailure when it cannot be
// written, or cannot hold `name` (ActiveSkinRecordLine); the old record is
// then left as it was.
void WriteActiveSkinRecord(const std::string& name);
