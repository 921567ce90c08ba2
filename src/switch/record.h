// The active-skin record "ActLgr.xdt": one line holding the own name of the
// skin that lies under "default.lgr".
#pragma once

#include <string>
#include <string_view>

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

// Reads the record in the working directory. Raises SwitchFailure when it is
// missing or cannot be read. Changes nothing on disk.
std::string ReadActiveSkinRecord();

// Replaces the record in the working directory with one holding `name`, or
// creates it. Raises SwitchFailure when it cannot be written, or cannot hold
// `name` (ActiveSkinRecordLine); the old record is then left as it was.
void WriteActiveSkinRecord(const std::string& name);
