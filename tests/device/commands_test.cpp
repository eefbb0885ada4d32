#include "device/commands.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

TEST(DeviceCommands, CommandLineIsTextAndCrLfWithoutTerminator) {
    const std::string line = device::CommandLine(device::kEnterBootloaderCommand);
    EXPECT_EQ(line.size(), 28u);
    EXPECT_EQ(line, "FRC,FennicTekQK-715,LM*QQ!\r\n");
    EXPECT_EQ(device::CommandLine(device::kSettingsRequestFirst).size(), 35u);
    EXPECT_EQ(device::CommandLine(device::kSettingsRequestSecond).size(), 28u);
}

TEST(DeviceCommands, ReportTest) {
    struct Case {
        const char* line;
        bool report;
    };
    const Case cases[] = {
        {"FRs,FennicTekQK-715,1,0,A1=5*69!\r\n", true},
        {"noise FRs,X,0,1,B=1*AB!\r\n", true},            // "FRs" anywhere
        {"FRs,FennicTekQK-715,1,0,A1=5*69!\n", false},    // no carriage return: "!" and "*" are one place off
        {"FRS,FennicTekQK-715,1,0,A1=5*69!\r\n", false},  // capital S is a command, not a report
        {"frs,FennicTekQK-715,1,0,A1=5*69!\r\n", false},
        {"FRs,FennicTekQK-715,1,0,A1=5#69!\r\n", false},  // no "*"
        {"FRs,FennicTekQK-715,1,0,A1=5*69?\r\n", false},  // no "!"
        {"FRs,FennicTekQK-715,1,0,A1=5*69!\r", false},    // no line feed at the end
        {"*ab!\r\n", false},                              // form right, no "FRs"
        {"FRs*\r\n", false},
        {"", false},
        {"\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(device::IsDeviceReport(c.line), c.report) << c.line;
}

TEST(DeviceCommands, RestoreLineBuilder) {
    struct Case {
        const char* report;
        const char* restore;
    };
    const Case cases[] = {
        {"FRs,FennicTekQK-715,1,0,A1=5*69!\r\n", "FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"},
        {"FRs,FennicTekQK-715,0,1,B2=10,C3=0*0C!\r\n", "FRS,FennicTekQK-715,0,1,B2=10,C3=0*QQ!\r\n"},
        {"FRs,FennicTekQK-715,2,2,D4=1*6C!\r\n", "FRS,FennicTekQK-715,2,2,D4=1*QQ!\r\n"},
        // Whatever identity the tracker sends, the line carries ours.
        {"FRs,OtherTracker-1,0,7,X=1*00!\r\n", "FRS,FennicTekQK-715,0,7,X=1*QQ!\r\n"},
        // Noise in front of the header goes with the header.
        {"junkFRs,FennicTekQK-715,0,3,Z=9*11!\r\n", "FRS,FennicTekQK-715,0,3,Z=9*QQ!\r\n"},
        // Without commas the whole text is kept; shorter than five characters, nothing remains.
        {"abcdefg", "FRS,FennicTekQK-715,abQQ!\r\n"},
        {"abc", "FRS,FennicTekQK-715,QQ!\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::Utf8(device::BuildRestoreLine(platform::Utf16(c.report))), c.restore) << c.report;
    }
}

TEST(DeviceCommands, Markers) {
    EXPECT_EQ(platform::Utf8(device::NextReportMarker(1)), ",0,1,");
    EXPECT_EQ(platform::Utf8(device::NextReportMarker(254)), ",0,254,");
    EXPECT_EQ(platform::Utf8(device::EndReportMarker(2)), ",2,2,");
    EXPECT_EQ(platform::Utf8(std::u16string(device::kFirstReportMarker)), ",1,0,");
}

}  // namespace
