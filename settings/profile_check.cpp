#include "settings/profile_check.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/line_text.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "settings/report.h"

namespace settings {

namespace {

constexpr std::string_view kByteOrderMark = "\xFF\xFE";
// Profiles hold a line per setting; a file far beyond any listing is no profile.
constexpr std::size_t kMaxProfileBytes = std::size_t{16} * 1024 * 1024;

// A byte sequence of 8-bit text that is well-formed UTF-8 with at least one character beyond ASCII: text
// saved as UTF-8 without a byte-order mark, which the restore would read in the tracker's code page and send
// garbled.
bool LooksLikeUtf8(std::string_view text) {
    bool beyondAscii = false;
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
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        beyondAscii = true;
        i += more + 1;
    }
    return beyondAscii;
}

std::string LineProblem(const std::u16string& line, std::size_t number, const std::string& shown) {
    const std::string which = "line " + std::to_string(number) + " of the settings profile " + shown;
    if (!ReadRestoreLine(line)) {
        return which + " is not a settings line of this tool (FRS,FennicTekQK-715,...*QQ!): restore only a " +
               "profile that a keep-settings run wrote, or one of its dated copies";
    }
    std::string bytes;
    if (!platform::ToLineText(line, &bytes)) {
        return which + " holds a character the tracker's code page (Windows-1251) lacks: correct the profile";
    }
    if (bytes.size() > kMaxRestoreLineBytes) {
        return which + " is longer than " + std::to_string(kMaxRestoreLineBytes) +
               " bytes and cannot be sent whole: correct the profile";
    }
    return std::string();
}

std::string CutShort(std::size_t number, const std::string& shown) {
    return "line " + std::to_string(number) + " of the settings profile " + shown +
           " has no line end: the file was cut short; restore a complete profile (a dated copy beside it)";
}

}  // namespace

std::string RestoreProfileProblem(const std::string& path) {
    const std::string shown = platform::ShownPath(platform::WidePath(path));
    if (platform::Examine(path, false).kind == platform::PathInfo::Kind::Missing) {
        return "the settings profile " + shown +
               " does not exist: no settings were saved there yet; a keep-settings run saves them";
    }
    std::string why;
    const std::optional<std::string> read =
        platform::ReadRegularFile(path, kMaxProfileBytes, "the settings profile", &why, false);
    if (!read) return why;
    const std::string& bytes = *read;
    if (bytes.empty() || bytes == kByteOrderMark) {
        return "the settings profile " + shown +
               " is empty: it holds no settings; restore a profile that a keep-settings run wrote";
    }
    std::size_t number = 0;
    if (bytes.starts_with(kByteOrderMark)) {
        if (bytes.size() % 2 != 0) {
            return "the settings profile " + shown +
                   " ends in the middle of a character: the file was cut short; restore a complete profile";
        }
        std::u16string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        for (std::size_t start = 0; start < text.size();) {
            ++number;
            const std::size_t end = text.find(u'\n', start);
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
        if (LooksLikeUtf8(raw)) {
            return "line " + std::to_string(number) + " of the settings profile " + shown +
                   " is UTF-8 text without a byte-order mark, which would reach the tracker garbled: save "
                   "the " +
                   "profile as UTF-16 (as this tool writes it) or in Windows-1251";
        }
        if (std::string problem = LineProblem(platform::FromLineText(raw), number, shown); !problem.empty())
            return problem;
        start = end + 1;
    }
    return std::string();
}

}  // namespace settings
