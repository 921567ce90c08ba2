// The operating-system operations a switch needs. One source file per
// platform implements them (os_posix.cpp, os_windows.cpp); nothing above
// this header includes a system header.
//
// Names are byte strings, relative to the working directory or absolute,
// used exactly as given. On POSIX they are the file system's bytes; on
// Windows they are UTF-8 and converted to UTF-16 at the system call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The full path of the working directory. Raises SwitchFailure only when the
// system cannot tell it (the folder was removed under the process).
std::string CurrentDirectory();

// Makes `path` the working directory. Raises SwitchFailure, naming the call,
// the path and the system's reason, when it cannot be entered.
void ChangeDirectory(const std::string& path);

// True when an entry named `name` exists and is not a folder (on POSIX a
// link is followed to what it names; Windows asks about the link itself).
// False for a folder, a missing name and the empty name. Never raises.
bool SkinFileExists(const std::string& name);

// Gives the file `from` the name `to`, moving it to another folder when `to`
// lies elsewhere. Never replaces or removes an existing file: when `to`
// exists, `from` is missing, or the system refuses, nothing changes and the
// result is false. Never raises.
bool RenameNoReplace(const std::string& from, const std::string& to);

// The whole content of the file `name`. Raises SwitchFailure when it cannot
// be opened, read or closed. Changes nothing on disk.
std::string ReadWholeFile(const std::string& name);

// Makes `bytes` the content of the file `name` in one step: the bytes go to a
// temporary file beside it, are flushed to disk, and the temporary file is
// renamed over `name`, which keeps its file mode. A file the user may not
// write is refused before anything is replaced. Raises SwitchFailure on any
// failure; then `name` is as it was and no temporary file is left.
void ReplaceFileAtomically(const std::string& name, std::string_view bytes);

// The record stores names in the encoding of the platform's one-line text
// files. On POSIX that is the name's own bytes; on Windows the ANSI code page.
// RecordBytesFromName raises SwitchFailure for a name the encoding cannot hold.
std::string RecordBytesFromName(const std::string& name);
std::string NameFromRecordBytes(const std::string& bytes);

// Calls `visit` with the name of each regular file in the folder `folder`,
// in the order the system gives them. On POSIX a link counts as what it
// names, so a dangling link is left out; Windows takes every entry that is
// not a folder, as SkinFileExists does. Holds one entry at a time, however
// large the folder. Raises SwitchFailure, naming the call, the folder and the
// system's reason, when the folder cannot be opened or read.
void ListRegularFiles(const std::string& folder, const std::function<void(std::string_view)>& visit);
