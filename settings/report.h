// A device report read by its fields: "FRs,<identity>,<kind>,<number>,<fields>*<sum>!" and CR LF. Kind and
// number are taken from their places, never searched for, so a value that holds ",2,5," is only a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The kinds of report a settings listing is made of; the tracker sends others (status lines) unasked.
inline constexpr unsigned kFirstReport = 1;
inline constexpr unsigned kSettingReport = 0;
inline constexpr unsigned kEndReport = 2;

struct Report {
    unsigned kind = 0;
    std::uint32_t number = 0;
    std::u16string fields;       // what follows the number's comma, up to the "*"
    std::u16string restoreLine;  // the line that gives the tracker this report's setting back, with CR LF
};

// The report in a received line (its line feed included), or nothing when the line is no report: no "FRs,"
// header, not ending "*", two characters, "!", CR LF, or kind and number not both decimal.
std::optional<Report> ReadReport(std::string_view line);

// The same fields read from a restore line of a profile ("FRS,FennicTekQK-715,<kind>,<number>,<fields>*QQ!"
// with its line end), or nothing when the line has another form.
std::optional<Report> ReadRestoreLine(std::u16string_view line);

}  // namespace settings
