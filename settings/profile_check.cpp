/*
 * Checks a settings profile before a restore and returns the first problem as a message to show,
 * or an empty string. RestoreProfileProblem reads the file, either as UTF-16 after a byte-order
 * mark or as 8-bit text, and splits it at line feeds. Each line then goes to LineProblem, which
 * checks the restore-line form, the tracker's code page and the byte length. NamedProfileProblem
 * checks a path the user gave: it must resolve, must not be a link, must be a file (and must exist
 * if required), and must have an existing folder. It writes the absolute path only when every
 * check passes.
 */
#include "settings/profile_check.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/line_text.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/words.h"
#include "settings/report.h"

namespace settings {

namespace {

// The UTF-16 little-endian byte-order mark; a file starting with it is read as two-byte units, low
// byte first.
constexpr std::string_view kByteOrderMark = "\xFF\xFE";
// Profiles hold a line per setting; a file far beyond any listing is no profile.
constexpr std::size_t kMaxProfileBytes = std::size_t{16} * 1024 * 1024;

// A byte sequence of 8-bit text that is well-formed UTF-8 with at least one character beyond ASCII: text
// saved as UTF-8 without a byte-order mark, which the restore would read in the tracker's code page and send
// garbled.
bool LooksLikeUtf8(std::string_view text) {
    bool beyondAscii = false;
    // Only the lead byte's range and the count of continuation bytes are checked. For example, D0
    // 96 passes and marks the line beyond ASCII, while 0xC6 followed by 'a' fails at once, so the
    // line is read as code-page text. An all-ASCII line returns false.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            // A sequence cut off at the end of the text does not count as UTF-8.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        beyondAscii = true;
        i += more + 1;
    }
    return beyondAscii;
}

// Checks run in order: restore-line form, conversion to the tracker's code page, then byte length.
// The first failure's message is returned, or an empty string if all pass.
std::string LineProblem(const std::u16string& line, std::size_t number, const std::string& shown) {
    const std::string n = std::to_string(number);
    if (!ReadRestoreLine(line)) {
        return platform::Say(
            "строка %1 профиля настроек %2 — не строка настроек этой программы "
            "(FRS,FennicTekQK-715,...*QQ!): восстанавливайте только профиль, записанный "
            "запуском keep-settings, или одну из его датированных копий",
            {n, shown});
    }
    std::string bytes;
    if (!platform::ToLineText(line, &bytes)) {
        return platform::Say(
            "строка %1 профиля настроек %2 содержит знак, которого нет в кодовой странице "
            "трекера (Windows-1251): исправьте профиль",
            {n, shown});
    }
    if (bytes.size() > kMaxRestoreLineBytes) {
        return platform::Say(
            "строка %1 профиля настроек %2 длиннее %3 байт и не может уйти целиком: исправьте "
            "профиль",
            {n, shown, std::to_string(kMaxRestoreLineBytes)});
    }
    return std::string();
}

std::string CutShort(std::size_t number, const std::string& shown) {
    return platform::Say(
        "у строки %1 профиля настроек %2 нет конца строки: файл обрезан; восстановите полный "
        "профиль (датированную копию рядом с ним)",
        {std::to_string(number), shown});
}

}  // namespace

std::string RestoreProfileProblem(const std::string& path) {
    const std::string shown = platform::ShownPath(platform::WidePath(path));
    // A missing file gets its own message (kNoProfileYet) instead of the read error.
    if (platform::Examine(path, false).kind == platform::PathInfo::Kind::Missing) {
        return platform::Say(kNoProfileYet, {shown});
    }
    std::string why;
    const std::optional<std::string> read =
        platform::ReadRegularFile(path, kMaxProfileBytes, "профиль настроек", &why, false);
    if (!read) return why;
    const std::string& bytes = *read;
    // A file holding only the byte-order mark counts as empty, like a zero-length one.
    if (bytes.empty() || bytes == kByteOrderMark) {
        return platform::Say(
            "профиль настроек %1 пуст: в нём нет настроек; восстановите профиль, записанный "
            "запуском keep-settings",
            {shown});
    }
    std::size_t number = 0;
    if (bytes.starts_with(kByteOrderMark)) {
        // An odd size means the last unit is cut in half. For example, 7 bytes are the mark, two
        // units and one stray byte.
        if (bytes.size() % 2 != 0) {
            return platform::Say(
                "профиль настроек %1 обрывается посреди знака: файл обрезан; восстановите полный "
                "профиль",
                {shown});
        }
        std::u16string text;
        // Two bytes make one unit, low byte first: 0x41 0x00 gives U+0041.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        for (std::size_t start = 0; start < text.size();) {
            ++number;
            const std::size_t end = text.find(u'\n', start);
            // Every line must end in a line feed; a last line without one means the file was cut.
            if (end == std::u16string::npos) return CutShort(number, shown);
            const std::u16string line = text.substr(start, end + 1 - start);
            if (!line.ends_with(u"\r\n")) return LineProblem(line, number, shown);
            if (std::string problem = LineProblem(line, number, shown); !problem.empty()) return problem;
            start = end + 1;
        }
        return std::string();
    }
    for (std::size_t start = 0; start < bytes.size();) {
        ++number;
        const std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) return CutShort(number, shown);
        const std::string_view raw = std::string_view(bytes).substr(start, end + 1 - start);
        // The line includes its line feed; UTF-8 text is refused before any code-page conversion.
        if (LooksLikeUtf8(raw)) {
            return platform::Say(
                "строка %1 профиля настроек %2 — текст UTF-8 без метки порядка байтов, он дошёл бы "
                "до трекера искажённым: сохраните профиль в UTF-16 (как его пишет эта программа) "
                "или в Windows-1251",
                {std::to_string(number), shown});
        }
        if (std::string problem = LineProblem(platform::FromLineText(raw), number, shown); !problem.empty())
            return problem;
        start = end + 1;
    }
    return std::string();
}

std::string NamedProfileProblem(const std::string& given, bool mustExist, std::string* absolutePath) {
    const std::string path = platform::AbsolutePath(given);
    const std::string shown = platform::ShownPath(platform::WidePath(given));
    // An empty absolute path means the given one could not be resolved.
    if (path.empty()) return platform::Say("не удаётся найти профиль настроек %1", {shown});
    const platform::PathInfo info = platform::Examine(path, false);
    const bool exists = info.kind != platform::PathInfo::Kind::Missing;
    // The path is Other when examined with false but a File when examined with the default; the
    // message treats this as a symbolic link to a file.
    if (info.kind == platform::PathInfo::Kind::Other &&
        platform::Examine(path).kind == platform::PathInfo::Kind::File) {
        return platform::Say(
            "профиль настроек %1 — символическая ссылка, а по ссылкам шаги настроек не ходят: "
            "укажите файл, на который она указывает",
            {shown});
    }
    // Any other existing kind, such as a folder, is refused.
    if (exists && info.kind != platform::PathInfo::Kind::File) {
        return platform::Say("%1 — не файл профиля настроек: укажите файл, например tracker-1.pro", {shown});
    }
    if (mustExist && !exists) {
        return platform::Say(
            "профиля настроек %1 нет: укажите профиль, записанный запуском keep-settings, или "
            "одну из его датированных копий",
            {shown});
    }
    const std::size_t cut = path.find_last_of(platform::kPathSeparators);
    // The folder is everything before the last separator: "/home/u/p.pro" gives "/home/u",
    // "/p.pro" keeps "/", and a path with no separator gives an empty folder, which is refused.
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
    if (folder.empty() || platform::Examine(folder).kind != platform::PathInfo::Kind::Folder) {
        return platform::Say("папки профиля настроек %1 нет: сначала создайте её", {shown});
    }
    *absolutePath = path;
    // The output path is only written on this success path.
    return std::string();
}

}  // namespace settings
