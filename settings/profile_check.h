// Whether a file is a settings profile this tool can restore, checked before the tracker is touched: a
// file sent line by line as commands must hold nothing but restore lines, whole.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The longest restore line, in the line's code page: a line goes out in one write from a buffer of 1024
// bytes, its terminating zero included.
inline constexpr std::size_t kMaxRestoreLineBytes = 1023;

// Empty when the file at `path` (never through a symbolic link) is a profile the restore can send whole:
// UTF-16 with its byte-order mark, or 8-bit text, every line a restore line of this tool's form, ending
// with its line end, short enough to be sent, in characters the tracker's code page has. Otherwise what is
// wrong, with the line number where there is one, and what to do.
std::string RestoreProfileProblem(const std::string& path);

// The refusal of a profile that is not there (%1), wherever the restore looks for it.
inline constexpr std::string_view kNoProfileYet =
    "профиля настроек %1 нет: настройки туда ещё не сохранялись; их сохраняет запуск keep-settings";

// A profile named by the technician, checked before the tracker is touched: empty, with the absolute path in
// `absolutePath`, when a run may use it; otherwise what is wrong and what to do. The restore reads it, so it
// must be there (`mustExist`); the backup writes it, so its folder must be. Never a symbolic link: the
// profile is never read or replaced through one, as another user could point it anywhere.
std::string NamedProfileProblem(const std::string& given, bool mustExist, std::string* absolutePath);

}  // namespace settings
