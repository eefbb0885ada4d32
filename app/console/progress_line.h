// The terminal's progress line: what a working page has done, fitted to the terminal's width, and the lines
// that stand for it when the output is not a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace app::console {

struct ProgressState {
    std::string name;        // the page's name, already translated (UTF-8)
    bool known = false;      // a range has been set
    std::int64_t done = 0;   // progress in `unit`s
    std::int64_t total = 0;  // 0: no total known
    bool bytes = false;      // done/total count bytes (shown in KiB, with a rate)
    std::string unit;        // for counts that are not bytes, e.g. "lines" (translated)
    // The unit's word for a count, in the language's plural form; when set, it stands for `unit`.
    std::function<std::string(std::int64_t)> unitFor;
    double elapsedSeconds = 0;  // since the page opened
    std::string leftWord;       // the translated "left" of the time left
};

// Columns `utf8` takes on a terminal: East Asian wide characters take two, combining marks none.
int DisplayWidth(std::string_view utf8);
// `utf8` cut to at most `columns` columns, never inside a character.
std::string FitToWidth(std::string_view utf8, int columns);

// 0..100, or -1 when nothing is known.
int PercentOf(const ProgressState& s);
// "1:05" for 65 s; "12:00:00" past an hour.
std::string Duration(double seconds);
// "96.0 KiB", "1.5 MiB"; a rate adds "/s" itself.
std::string Size(double bytes);

// The line for a terminal `columns` wide: the pieces that matter most are kept when the width runs short
// (name and percentage; then amounts; then the time left; then the rate; then a bar fills what remains).
std::string FitProgressLine(const ProgressState& s, int columns);

// The figures alone, for a page that shows its own name and bar:
// "42%   33.0/68.4 KiB   0:12 left   5.5 KiB/s".
std::string ProgressFigures(const ProgressState& s);

// The line written when the output is not a terminal, once per tenth done.
std::string PlainProgressLine(const ProgressState& s);

}  // namespace app::console
