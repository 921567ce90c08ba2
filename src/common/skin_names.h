// The fixed names of the skin folder. Every comparison with them is exact,
// byte for byte and case-sensitive.
#pragma once

#include <string_view>

// The skin folder, below the working directory the process starts in.
inline constexpr std::string_view kSkinFolder = "Lgr";
// The name under which the skin in use lies.
inline constexpr std::string_view kDefaultSkin = "default.lgr";
// The stock skin's own name, and the fallback when the chosen skin is missing.
inline constexpr std::string_view kStockSkin = "default.xlgr";
// Where the outgoing skin is parked when its own name is taken.
inline constexpr std::string_view kParkingSkin = "unknown.lgr";
// The active-skin record: one line, the own name of the skin in use.
inline constexpr std::string_view kRecordFile = "ActLgr.xdt";
// Added to a chosen name that holds no "." at all.
inline constexpr std::string_view kSkinSuffix = ".lgr";
// The prompt's initial text, and what a cancelled prompt returns.
inline constexpr std::string_view kPromptDefault = "default";

// The program's own files beside the skins, by fixed names that both builds
// share: hidden, far below any length limit, and valid on FAT, exFAT and
// NTFS. A run finds what a killed run left by looking up these names, never
// by reading the whole folder.
//
// The record's new line, written and flushed before any skin moves.
inline constexpr std::string_view kNewRecordFile = ".ruxo-skins.new";
// The record as it was, set aside until the switch is on disk.
inline constexpr std::string_view kOldRecordFile = ".ruxo-skins.old";
// The names of the placeholders a rename is about to make, so that the
// next run can take back what a killed one left.
inline constexpr std::string_view kIntentFile = ".ruxo-skins.note";
// The placeholders of a rename by links in the skin folder.
inline constexpr std::string_view kHoldFiles[] = {".ruxo-skins.hold1", ".ruxo-skins.hold2"};
inline constexpr std::string_view kProgramFiles[] = {kNewRecordFile, kOldRecordFile, kIntentFile, kHoldFiles[0],
                                                     kHoldFiles[1]};
