// Everything exchanged with the tracker outside the firmware transfer: the command lines its application
// firmware takes, the menu keys of its bootloader, and the form of the reports it sends back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

// Every command goes out as its text followed by CR LF, in one write, without a terminating zero.
inline constexpr std::string_view kLineEnd = "\r\n";

// Leaves the application firmware and starts the bootloader. No answer.
inline constexpr std::string_view kEnterBootloaderCommand = "FRC,FennicTekQK-715,LM*QQ!";
// The settings request pair: the first prepares, the second makes the tracker list its settings as reports.
inline constexpr std::string_view kSettingsRequestFirst = "FRS,FennicTekQK-715,3,0,OO=20*0C!";
inline constexpr std::string_view kSettingsRequestSecond = "FRC,FennicTekQK-715,L0*5C!";
// Restore lines are this prefix, the setting fields of one report, "*" and kRestoreLineChecksum.
inline constexpr std::string_view kRestoreLinePrefix = "FRS,FennicTekQK-715,";
// The tracker accepts "QQ" in place of a checksum; every line we compose ourselves carries it.
inline constexpr std::string_view kRestoreLineChecksum = "QQ!";

// Bootloader menu keys: one byte each, no line end.
inline constexpr char kKeyStartDownload =
    '1';                                  // the bootloader answers with a text containing kBootloaderReady
inline constexpr char kKeyRestart = '2';  // the bootloader restarts the tracker; no answer
inline constexpr std::string_view kBootloaderReady = "abort";

// Report markers, searched anywhere in a report.
inline constexpr std::string_view kReportHeader = "FRs";
inline constexpr std::u16string_view kFirstReportMarker = u",1,0,";

// A command's bytes on the wire: its text and CR LF.
inline std::string CommandLine(std::string_view text) {
    std::string line(text);
    line += kLineEnd;
    return line;
}

// Whether a received line is a device report: it contains "FRs" anywhere, and counting back from the line
// feed at its end, "!" stands two places before it and "*" five places before it (so the line ends "*", two
// checksum characters, "!", CR, LF). `line` must end with its line feed.
bool IsDeviceReport(std::string_view line);

// The restore line for a report (line feed included): the report's header and identity field are replaced by
// "FRS,FennicTekQK-715," and its checksum by "QQ", so the tracker takes the setting back as it reported it.
std::u16string BuildRestoreLine(std::u16string_view report);

// The next-report and end markers for the report count n: ",0,n," and ",2,n,".
std::u16string NextReportMarker(unsigned n);
std::u16string EndReportMarker(unsigned n);

}  // namespace device
