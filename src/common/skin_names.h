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
