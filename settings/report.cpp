/*
 * Reads tracker reports and profile restore lines into the same Report. ReadReport decodes a
 * received line, finds "FRs,", skips the identity and strips the "*", checksum, "!" and CR LF.
 * ReadRestoreLine strips the line end, the fixed prefix and the closing "*" with its checksum.
 * Both then hand what is left to TakeFields, which reads kind and number by position.
 */
#include "settings/report.h"

#include "device/commands.h"
#include "platform/line_text.h"
#include "platform/text.h"

namespace settings {

namespace {

constexpr std::u16string_view kReportHead = u"FRs,";
// Report numbers are counted from 1 by the tracker; nine digits are far beyond any listing.
constexpr std::size_t kMaxNumberDigits = 9;

// Reads the digits before the next comma and moves `text` past that comma, leaving `text`
// untouched on failure. Nine digits at most cannot overflow 32 bits. For example, u"2,15,x" gives
// 2 and leaves u"15,x".
bool TakeNumber(std::u16string_view& text, std::uint32_t* value) {
    const std::size_t comma = text.find(u',');
    if (comma == 0 || comma == std::u16string_view::npos || comma > kMaxNumberDigits) return false;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < comma; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        n = n * 10 + static_cast<std::uint32_t>(text[i] - u'0');
    }
    *value = n;
    text.remove_prefix(comma + 1);
    return true;
}

// Kind, number and fields from "<kind>,<number>,<fields>" (the fields up to, not with, the "*").
bool TakeFields(std::u16string_view body, Report* report) {
    std::uint32_t kind = 0;
    if (!TakeNumber(body, &kind) || !TakeNumber(body, &report->number)) return false;
    report->kind = kind;
    report->fields = std::u16string(body);
    return true;
}

}  // namespace

std::optional<Report> ReadReport(std::string_view line) {
    if (!device::IsDeviceReport(line)) return std::nullopt;
    const std::u16string text = platform::FromLineText(line);
    const std::size_t head = text.find(kReportHead);
    if (head == std::u16string::npos) return std::nullopt;
    std::u16string_view rest = std::u16string_view(text).substr(head + kReportHead.size());
    const std::size_t identityEnd = rest.find(u',');
    if (identityEnd == std::u16string_view::npos) return std::nullopt;
    rest.remove_prefix(identityEnd + 1);
    // "*", two checksum characters, "!", CR, LF end the line.
    rest.remove_suffix(5);
    if (rest.empty() || rest.back() != u'*') return std::nullopt;
    rest.remove_suffix(1);
    Report report;
    if (!TakeFields(rest, &report)) return std::nullopt;
    // Built from "FRs," onward, so anything the line held before the header stays out of the
    // restore line.
    report.restoreLine = device::BuildRestoreLine(std::u16string_view(text).substr(head));
    return report;
}

std::optional<Report> ReadRestoreLine(std::u16string_view line) {
    const std::u16string prefix = platform::Utf16(device::kRestoreLinePrefix);
    const std::u16string end = u"*" + platform::Utf16(device::kRestoreLineChecksum);
    if (line.ends_with(u"\r\n")) {
        line.remove_suffix(2);
    } else if (line.ends_with(u"\n")) {
        line.remove_suffix(1);
    } else {
        return std::nullopt;
    }
    if (!line.starts_with(prefix) || !line.ends_with(end)) return std::nullopt;
    std::u16string_view body = line.substr(prefix.size(), line.size() - prefix.size() - end.size());
    Report report;
    if (!TakeFields(body, &report)) return std::nullopt;
    // Stored with CR LF whichever line end the profile had, so a line read back matches one built
    // from a report.
    report.restoreLine = std::u16string(line) + u"\r\n";
    return report;
}

}  // namespace settings
