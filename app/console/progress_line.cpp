/*
 * Formats the terminal's progress line from a ProgressState. UTF-8 text is measured in terminal
 * columns by decoding each character and weighing it as zero, one or two columns, so the name is
 * never cut inside a character. Pieces builds the figures in order of importance. FitProgressLine
 * appends them while they fit and then adds a bar in the space left. ProgressFigures joins all the
 * figures, and PlainProgressLine gives a short line for output that is not a terminal.
 */
#include "app/console/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace app::console {

namespace {

// Decodes the next character; malformed bytes count as one character each.
char32_t Next(std::string_view s, std::size_t* i) {
    const auto b = static_cast<unsigned char>(s[*i]);
    // The lead byte gives the number of continuation bytes: 0xD0 gives one, 0xE4 two, and an ASCII
    // byte none.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 3 ? b & 0x07u : extra == 2 ? b & 0x0Fu : extra == 1 ? b & 0x1Fu : b;
    std::size_t j = *i + 1;
    for (; extra > 0 && j < s.size(); --extra, ++j) {
        const auto cont = static_cast<unsigned char>(s[j]);
        // A byte that is not a continuation, or the end of the string, leaves extra above zero.
        if ((cont & 0xC0) != 0x80) break;
        c = (c << 6) | (cont & 0x3Fu);
    }
    if (extra != 0) {
        *i += 1;
        return 0xFFFD;
    }
    *i = j;
    return c;
}

int Columns(char32_t c) {
    if (c >= 0x300 && c <= 0x36F) return 0;  // combining marks
    // These ranges cover Hangul Jamo, the CJK and Yi blocks, Hangul syllables, compatibility
    // ideographs, fullwidth forms and the supplementary ideographic planes.
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

std::string Format(const char* format, double a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

// The unit's word agrees with the count it follows ("1 строка", "42 строки", "300 строк").
std::string UnitAfter(const ProgressState& s, std::int64_t n) { return s.unitFor ? s.unitFor(n) : s.unit; }

// Without a total, only the amount done is shown, such as "42 строки" or "33.0 KiB".
std::string Amount(const ProgressState& s) {
    if (s.total <= 0)
        return s.bytes ? Size(static_cast<double>(s.done))
                       : std::to_string(s.done) + " " + UnitAfter(s, s.done);
    if (s.bytes) {
        // "33.0/68.4 KiB": one unit when both share it.
        std::string done = Size(static_cast<double>(s.done));
        const std::string total = Size(static_cast<double>(s.total));
        // The last four characters are the " KiB" or " MiB" suffix, so 900.0 KiB of 1.5 MiB keeps
        // both units.
        if (done.substr(done.size() - 4) == total.substr(total.size() - 4)) done.resize(done.size() - 4);
        return done + "/" + total;
    }
    return std::to_string(s.done) + "/" + std::to_string(s.total) + " " + UnitAfter(s, s.total);
}

}  // namespace

int DisplayWidth(std::string_view utf8) {
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();) width += Columns(Next(utf8, &i));
    return width;
}

// Stops at the first character that would pass the limit, so a wide character at the edge is
// dropped whole.
std::string FitToWidth(std::string_view utf8, int columns) {
    int width = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t j = i;
        const int w = Columns(Next(utf8, &j));
        if (width + w > columns) break;
        width += w;
        i = j;
    }
    return std::string(utf8.substr(0, i));
}

int PercentOf(const ProgressState& s) {
    if (!s.known || s.total <= 0) return -1;
    // done is clamped to 0..total and the result rounds down: 345 of 1000 gives 34.
    return static_cast<int>(std::clamp<std::int64_t>(s.done, 0, s.total) * 100 / s.total);
}

std::string Duration(double seconds) {
    // Rounded to whole seconds, with negatives taken as 0; 3725 s gives "1:02:05".
    const long long t = std::llround(std::max(0.0, seconds));
    char buf[32];
    if (t >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
    return buf;
}

std::string Size(double bytes) {
    // Anything under one MiB stays in KiB, so 512 bytes shows as "0.5 KiB".
    if (bytes >= 1024.0 * 1024.0) return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
    return Format("%.1f KiB", bytes / 1024.0);
}

namespace {

// The figures after the name and percentage, most important first.
std::vector<std::string> Pieces(const ProgressState& s) {
    std::vector<std::string> pieces;
    if (s.known && (s.done > 0 || s.total > 0)) pieces.push_back(Amount(s));
    // No time left or rate is estimated until something is done and more than half a second has
    // passed.
    const bool moving = s.done > 0 && s.elapsedSeconds > 0.5;
    if (moving && s.total > 0 && s.done < s.total) {
        // Assumes the pace so far continues: 25 of 100 done in 12 s leaves 36 s, shown as "0:36"
        // followed by leftWord.
        const double left =
            s.elapsedSeconds * static_cast<double>(s.total - s.done) / static_cast<double>(s.done);
        pieces.push_back(Duration(left) + " " + s.leftWord);
    } else {
        // With no estimate, or once done reaches the total, the elapsed time is shown instead.
        pieces.push_back(Duration(s.elapsedSeconds));
    }
    if (moving && s.bytes) pieces.push_back(Size(static_cast<double>(s.done) / s.elapsedSeconds) + "/s");
    return pieces;
}

}  // namespace

std::string ProgressFigures(const ProgressState& s) {
    const int percent = PercentOf(s);
    std::string line = percent >= 0 ? Format("%.0f%%", percent) : std::string();
    for (const std::string& p : Pieces(s)) line += (line.empty() ? "" : "   ") + p;
    return line;
}

std::string FitProgressLine(const ProgressState& s, int columns) {
    const int percent = PercentOf(s);
    std::string head = s.name;
    if (percent >= 0) head += Format(" %3.0f%%", percent);
    // Each piece is dropped whole when it does not fit.
    const std::vector<std::string> pieces = Pieces(s);

    // One column stays free: writing the last one makes some terminals wrap.
    const int room = std::max(columns - 1, 1);
    std::string line = FitToWidth(head, room);
    int width = DisplayWidth(line);
    for (const std::string& p : pieces) {
        const int w = DisplayWidth(p) + 2;
        // Stops at the first piece that does not fit, so a later, shorter piece is not fitted in
        // its place.
        if (width + w > room) break;
        line += "  " + p;
        width += w;
    }
    // A bar in what is left, when there is enough of it to read.
    const int barRoom = room - width - 4;
    if (percent >= 0 && barRoom >= 10) {
        const int barWidth = std::min(barRoom, 40);
        const int filled = percent * barWidth / 100;
        line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]";
    }
    return line;
}

std::string PlainProgressLine(const ProgressState& s) {
    std::string line = s.name;
    const int percent = PercentOf(s);
    if (percent >= 0) line += Format(" %.0f%%", percent);
    // The amount is shown under the same condition as in Pieces.
    if (s.known && (s.done > 0 || s.total > 0)) line += " (" + Amount(s) + ")";
    return line;
}

}  // namespace app::console
