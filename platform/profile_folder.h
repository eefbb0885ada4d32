// The per-user folder that keeps the settings profile. A shared /tmp would let another user plant or redirect
// the profile, and is often emptied at boot, which would lose the only copy of a tracker's settings.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct ProfileFolder {
    bool ok = false;
    std::string path;   // the folder, without a trailing separator
    std::string error;  // what went wrong and what to do, when !ok
};

// Linux: $XDG_STATE_HOME/qk950-tool, by default ~/.local/state/qk950-tool. Creates it (mode 0700) and its
// parents when missing. Refuses a folder that is a symbolic link, is not a directory, or belongs to another
// user, and tightens a folder of ours that others may enter.
// Windows: %LOCALAPPDATA%\qk950-tool, private to the user as the local application data is. Refuses a folder
// that is a junction or link.
ProfileFolder SettingsProfileFolder();

// The profile itself: <folder>/back.pro.
inline constexpr const char* kProfileFileName = "back.pro";

// Why the folder cannot be had, the same on every system: %1 the folder, %2 the system's error.
inline constexpr std::string_view kCannotCreateFolder = "не удаётся создать %1 (%2)";
inline constexpr std::string_view kCannotExamineFolder = "не удаётся осмотреть %1 (%2)";
inline constexpr std::string_view kNotPlainFolder =
    "%1 — не обычная папка: удалите её, чтобы её можно было создать заново";

}  // namespace platform
