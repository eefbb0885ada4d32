#include "device/commands.h"

#include "platform/text.h"

namespace device {

bool IsDeviceReport(std::string_view line) {
    const std::size_t n = line.size();
    if (n < 6 || line.back() != '\n') return false;
    return line.find(kReportHeader) != std::string_view::npos && line[n - 3] == '!' && line[n - 6] == '*';
}

std::u16string BuildRestoreLine(std::u16string_view report) {
    // Drop everything up to and including the first comma, twice: the header, then the identity field.
    for (int field = 0; field < 2; ++field) {
        const std::size_t comma = report.find(u',');
        if (comma != std::u16string_view::npos) report.remove_prefix(comma + 1);
    }
    // The checksum, "!", CR and LF go; the "*" stays.
    report.remove_suffix(report.size() < 5 ? report.size() : 5);
    std::u16string line = platform::Utf16(kRestoreLinePrefix);
    line += report;
    line += platform::Utf16(kRestoreLineChecksum);
    line += platform::Utf16(kLineEnd);
    return line;
}

std::u16string NextReportMarker(unsigned n) { return platform::Utf16(",0," + std::to_string(n) + ","); }

std::u16string EndReportMarker(unsigned n) { return platform::Utf16(",2," + std::to_string(n) + ","); }

}  // namespace device
