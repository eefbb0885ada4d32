// Reports read by their fields, and the profiles the restore accepts.
#include "settings/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "settings/profile_check.h"
#include "tests/support/profile_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

// One row of the report table: a received line, whether ReadReport yields a report, and for one,
// the kind and number from its third and fourth fields and the restore line expected back (FRS
// head, QQ after the asterisk, the FennicTekQK-715 identity, leading noise gone).
struct ReportCase {
    const char* name;
    std::string line;
    bool report;
    unsigned kind;
    std::uint32_t number;
    std::string restoreLine;
};
// Gtest prints parameters through PrintTo, so a failing row shows only its name.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportTable : public ::testing::TestWithParam<ReportCase> {};

// The early return for rejected lines keeps the empty optional from being read; restoreLine goes
// through platform::Utf8 so it compares with the row's plain text.
TEST_P(ReportTable, KindAndNumberComeFromTheirPlaces) {
    const ReportCase& c = GetParam();
    const auto report = settings::ReadReport(c.line);
    ASSERT_EQ(report.has_value(), c.report);
    if (!c.report) return;
    EXPECT_EQ(report->kind, c.kind);
    EXPECT_EQ(report->number, c.number);
    EXPECT_EQ(platform::Utf8(report->restoreLine), c.restoreLine);
}

// Lines are refused for a non-decimal number, no fields after the number, no head (the tail of a
// cut line), or a bare line feed. A kind other than 0, 1 or 2 still reads as a report. Each test
// is named after its row.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReportTable,
    ::testing::Values(ReportCase{"Setting", "FRs,FennicTekQK-715,0,1,B2=10,C3=0*0C!\r\n", true, 0, 1,
                                 "FRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n"},
                      // The value holds ",2,2," and ",0,2,": only the fields' places count.
                      ReportCase{"ValueLikeAnEndMarker", "FRs,FennicTekQK-715,0,3,TMR=1,2,2,0*41!\r\n", true,
                                 0, 3, "FRS,FennicTekQK-715,0,3,TMR=1,2,2,0*QQ!\r\n"},
                      ReportCase{"End", "FRs,FennicTekQK-715,2,12,D4=1*6C!\r\n", true, 2, 12,
                                 "FRS,FennicTekQK-715,2,12,D4=1*QQ!\r\n"},
                      ReportCase{"AnotherIdentityNoiseInFront", "\x05xFRs,FennicTekQK-999,1,0,A1=5*69!\r\n",
                                 true, 1, 0, "FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"},
                      ReportCase{"StatusLineOfAnotherKind", "FRs,FennicTekQK-715,7,0,1,0,0*00!\r\n", true, 7,
                                 0, "FRS,FennicTekQK-715,7,0,1,0,0*QQ!\r\n"},
                      ReportCase{"NumberNotDecimal", "FRs,FennicTekQK-715,0,x1,B=1*00!\r\n", false, 0, 0, ""},
                      ReportCase{"NoFieldsAfterTheNumber", "FRs,FennicTekQK-715,0,1*00!\r\n", false, 0, 0,
                                 ""},
                      ReportCase{"SecondHalfOfACutLine", "715,0,2,TMR=1,2,2,0*41!\r\n", false, 0, 0, ""},
                      ReportCase{"NoCarriageReturn", "FRs,FennicTekQK-715,0,1,B=1*00!\n", false, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A profile's raw bytes and a piece of the refusal it must get.
struct ProfileCase {
    const char* name;
    std::string bytes;
    std::string problem;  // a piece of the refusal; empty: accepted
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileTable : public ::testing::TestWithParam<ProfileCase> {};

using testing_support::kMark;
using testing_support::Utf16Le;
// A first report (kind 1, number 0) and a setting (kind 0, number 1), used as 8-bit text and as
// UTF-16LE after kMark.
const std::string kGood = "FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\nFRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n";
// A restore line of `bytes` bytes, its CR LF included.
std::string LineOf(std::size_t bytes) {
    // The head is 26 characters and the tail 6, so LineOf(1023) pads with 991 'x'. `bytes` must be
    // at least 32 or the size_t subtraction wraps.
    const std::string head = "FRS,FennicTekQK-715,0,1,L=", tail = "*QQ!\r\n";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// Each row writes back.pro in a fresh folder; an empty result from RestoreProfileProblem means
// accepted, and refusals are matched by substring.
TEST_P(ProfileTable, OnlyWholeRestoreLinesAreAccepted) {
    testing_support::TempFolder folder;
    const std::string path = folder.Write("back.pro", GetParam().bytes);
    const std::string problem = settings::RestoreProfileProblem(path);
    if (GetParam().problem.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileTable,
    ::testing::Values(
        ProfileCase{"Utf16AsWritten", kMark + Utf16Le(kGood), ""},
        ProfileCase{"EightBitRestoreLines", kGood, ""},
        ProfileCase{"Cyrillic1251", "FRS,FennicTekQK-715,0,1,CYR=\xcf\xf0\xe8\xe2\xe5\xf2*QQ!\r\n", ""},
        ProfileCase{"Empty", "", "пуст"}, ProfileCase{"MarkOnly", kMark, "пуст"},
        ProfileCase{"LastLineCutShort", kMark + Utf16Le(kGood + "FRS,FennicTekQK-715,0,2,X"), "строки 3 "},
        ProfileCase{"EightBitCutShort", kGood + "FRS,FennicTekQK-715,2,2,D4=1*QQ!", "строки 3 "},
        ProfileCase{"ForeignLine", kMark + Utf16Le(kGood + "rm -rf /\r\n"), "строка 3 "},
        ProfileCase{"NotesFile", "shopping list\nmilk\n", "строка 1 "},
        ProfileCase{"Utf8WithoutMark", "FRS,FennicTekQK-715,0,1,CYR=Привет*QQ!\r\n", "UTF-8"},
        ProfileCase{
            "OutsideTheCodePage",
            kMark + Utf16Le("FRS,FennicTekQK-715,0,1,X=") + std::string("\x00\x4e", 2) + Utf16Le("*QQ!\r\n"),
            "кодовой странице"},
        ProfileCase{"LongestLine", kMark + Utf16Le(LineOf(1023)), ""},
        ProfileCase{"OneByteTooLong", kMark + Utf16Le(LineOf(1024)), "строка 1 "}),
    [](const auto& info) { return std::string(info.param.name); });

// The link's target passes the check by itself, so the refusal comes from the link alone.
TEST(ProfileCheck, LinkInTheProfilesPlaceIsRefusedAsTheRestoreWould) {
    testing_support::TempFolder folder;
    const std::string target = folder.Write("real.pro", kMark + Utf16Le(kGood));
    std::filesystem::create_symlink(target, folder.Path("back.pro"));
    EXPECT_NE(settings::RestoreProfileProblem(folder.Path("back.pro")), "");
    EXPECT_EQ(settings::RestoreProfileProblem(target), "");
}

}  // namespace
