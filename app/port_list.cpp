/*
 * Turns what the system reports about serial devices into the list of ports the technician picks
 * from. Windows friendly names go through MatchesPortFriendlyName and ExtractPortName, with
 * registered ports as a fallback. udev properties go through PortFromDevice and
 * FriendlyNameFromProperties, and environment entries are added as given. SortPorts orders the
 * result with PortNameLess, PortChoiceText builds each line, and PreferredPortIndex picks the
 * opening entry. It prefers the port that RememberPort stored and LastUsedPort reads back from a
 * one-line file beside the settings profile.
 */
#include "app/port_list.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/profile_folder.h"
#include "platform/regular_file.h"
#include "platform/serial_device.h"

namespace app {

namespace {
constexpr std::string_view kSimulatedName = "Simulated tracker";
// The serial core's type of a port where no UART answered.
constexpr std::string_view kUnknownSerialType = "0";
constexpr std::string_view kPlatformSerialPrefix = "ttyS";
constexpr std::string_view kComPortMark = "(COM";
constexpr std::string_view kProlific = "Prolific";
constexpr std::string_view kRegisteredPortName = "Serial port";
// What separates the port from the device's name in the list.
constexpr std::string_view kChoiceGap = "  ";
// The names udev gives USB serial adapters and USB modems (CDC-ACM).
constexpr std::string_view kUsbNodes[] = {"/dev/ttyUSB", "/dev/ttyACM"};
// The registration name of the PC's own ports.
constexpr std::string_view kBuiltInRegistration = "\\Device\\Serial";
// Where the windows keep the last port, beside the settings profile; one line, the port's name.
constexpr const char* kLastPortFileName = "last-port";
// A port's name is short; anything longer in the file is not ours.
constexpr std::size_t kLastPortMaxBytes = 1024;

// substr clamps to the text's length, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Length of the digit run starting at i; 0 when s[i] is not a digit or i is at the end.
std::size_t DigitsAt(std::string_view s, std::size_t i) {
    std::size_t end = i;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    return end - i;
}
}  // namespace

bool MatchesPortFriendlyName(std::string_view friendlyName) {
    return friendlyName.find(kComPortMark) != std::string_view::npos ||
           friendlyName.find(kProlific) != std::string_view::npos;
}

std::optional<std::string> ExtractPortName(std::string_view friendlyName) {
    // Takes the first '(' and the first ')' after it. "Port (COM3) (x)" gives COM3, and "Port ()"
    // gives an empty name that the callers skip.
    const auto open = friendlyName.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = friendlyName.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(friendlyName.substr(open + 1, close - open - 1));
}

std::vector<PortEntry> PortsFromFriendlyNames(const std::vector<std::string>& friendlyNames) {
    std::vector<PortEntry> out;
    for (const std::string& name : friendlyNames) {
        if (!MatchesPortFriendlyName(name)) continue;
        auto port = ExtractPortName(name);
        if (!port || port->empty()) continue;
        out.push_back({name, *port});
    }
    SortPorts(out);
    return out;
}

std::vector<PortEntry> PortsFromFriendlyNamesOrRegistered(const std::vector<std::string>& friendlyNames,
                                                          const std::vector<std::string>& registeredPorts) {
    std::vector<PortEntry> out = PortsFromFriendlyNames(friendlyNames);
    // Registered ports are used only when no friendly name produced a port; COM1 becomes "Serial
    // port (COM1)".
    if (!out.empty()) return out;
    for (const std::string& port : registeredPorts) {
        if (!port.empty()) out.push_back({std::string(kRegisteredPortName) + " (" + port + ")", port});
    }
    SortPorts(out);
    return out;
}

bool IsOfferedTty(std::string_view sysname, bool hasParent, const char* serialType) {
    if (!hasParent) return false;
    // A reported type decides on its own: an empty type or "0" is refused.
    if (serialType != nullptr)
        return !std::string_view(serialType).empty() && serialType != kUnknownSerialType;
    // A ttyS port that does not say what is there cannot be told from an empty address.
    return sysname.substr(0, kPlatformSerialPrefix.size()) != kPlatformSerialPrefix;
}

bool PortNameLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // When both sides start a digit run, the runs are compared as numbers. For COM2 against
        // COM10, 2 is shorter than 10, so COM2 sorts first. COM02 and COM2 compare equal, and the
        // scan moves past both runs.
        const std::size_t da = DigitsAt(a, i), db = DigitsAt(b, j);
        if (da > 0 && db > 0) {
            // Numbers: leading zeros aside, the longer is the greater; of equal length, the text decides.
            std::string_view na = a.substr(i, da), nb = b.substr(j, db);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i += da;
            j += db;
            continue;
        }
        // Otherwise one character is compared, case-folded. A digit facing a letter lands here and
        // compares by its character code.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[j]));
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the one with less left over sorts first (COM before
    // COM1). Names equal to the end give false both ways.
    return a.size() - i < b.size() - j;
}

void SortPorts(std::vector<PortEntry>& ports) {
    // Stable, so names that compare equal, such as COM2 and COM02, keep the order they arrived in.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortEntry& a, const PortEntry& b) { return PortNameLess(a.port, b.port); });
}

void MarkAdapters(std::vector<PortEntry>& ports, const std::vector<std::string>& adapterPorts) {
    for (PortEntry& entry : ports) {
        // Exact string comparison, so the marked names must be spelled as in entry.port.
        if (std::find(adapterPorts.begin(), adapterPorts.end(), entry.port) != adapterPorts.end())
            entry.adapter = true;
    }
}

bool IsAdapterRegistration(std::string_view valueName) {
    // Case-sensitive prefix test: \Device\Serial0 is a built-in port, and any other registration
    // name is an adapter.
    return !StartsWith(valueName, kBuiltInRegistration);
}

std::string PortChoiceText(const PortEntry& entry) {
    std::string shown = platform::ShownPortName(entry.port);
    std::string_view name = entry.friendlyName;
    // The names carry the port in parentheses at their end; it is already in front.
    for (const std::string& port : {entry.port, shown}) {
        const std::string suffix = " (" + port + ")";
        if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            name.remove_suffix(suffix.size());
            break;
        }
    }
    // An empty remaining name leaves just the shown port, with no trailing gap.
    if (name.empty()) return shown;
    return shown + std::string(kChoiceGap) + std::string(name);
}

std::size_t PreferredPortIndex(const std::vector<PortEntry>& ports, std::string_view lastUsed) {
    if (!lastUsed.empty()) {
        // An exact match on the remembered port wins; an empty lastUsed is never looked up.
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (ports[i].port == lastUsed) return i;
    }
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].adapter) return i;
    // With no remembered port and no adapter, or with an empty list, the first entry is used.
    return 0;
}

std::string LastUsedPort() {
    const platform::ProfileFolder folder = platform::SettingsProfileFolder();
    if (!folder.ok) return {};
    std::string why;
    // Links are not followed and the read is capped at kLastPortMaxBytes. Any failure, or an empty
    // file, means no remembered port.
    std::optional<std::string> read =
        platform::ReadRegularFile(folder.path + platform::kPathSeparator + kLastPortFileName,
                                  kLastPortMaxBytes, "файл последнего порта", &why, /*followLinks=*/false);
    if (!read || read->empty()) return {};
    std::string text = std::move(*read);
    const auto end = text.find_first_of("\r\n");
    // Only the first line counts, so a trailing LF or CRLF is dropped.
    if (end != std::string::npos) text.resize(end);
    return text;
}

void RememberPort(const std::string& port) {
    // Names that could not be read back unchanged are not stored: empty ones, over-long ones and
    // ones holding a line break. Every failure below is silent.
    if (port.empty() || port.size() > kLastPortMaxBytes || port.find_first_of("\r\n") != std::string::npos)
        return;
    const platform::ProfileFolder folder = platform::SettingsProfileFolder();
    if (!folder.ok) return;
    const std::string path = folder.path + platform::kPathSeparator + kLastPortFileName;
    const std::string temporary = path + ".new";
    platform::File file =
        platform::OpenFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | platform::kOpenNoFollow, 0600);
    if (!file) return;
    const std::string line = port + "\n";
    // A failed write, close or rename removes the temporary file and leaves the previous last-port
    // file as it was.
    const bool written = file.WriteAll(line.data(), line.size()) && file.Close();
    // Replaced in one step: a run cut short never leaves half a name behind.
    if (!written || !platform::RenameReplacing(temporary, path)) platform::RemoveFile(temporary);
}

std::vector<PortEntry> ExtraPortsFromEnvironment(const char* value) {
    std::vector<PortEntry> out;
    if (!value) return out;
    std::string_view rest(value);
    while (!rest.empty()) {
        // Each colon-separated piece becomes one entry marked as an adapter. Empty pieces are
        // skipped, so "a::b:" gives a and b.
        const auto colon = rest.find(':');
        const std::string_view path = rest.substr(0, colon);
        if (!path.empty()) {
            out.push_back(
                {std::string(kSimulatedName) + " (" + std::string(path) + ")", std::string(path), true});
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::string FriendlyNameFromProperties(const std::function<const char*(const char*)>& property,
                                       std::string_view devnode) {
    auto get = [&](const char* key) -> std::string {
        const char* v = property(key);
        return v ? std::string(v) : std::string();
    };
    // Database names win over the device's own strings, field by field, so vendor and model can
    // come from different sources.
    std::string vendor = get("ID_VENDOR_FROM_DATABASE");
    std::string model = get("ID_MODEL_FROM_DATABASE");
    if (vendor.empty()) vendor = get("ID_VENDOR");
    if (model.empty()) model = get("ID_MODEL");
    // udev's own strings use '_' for blanks.
    for (std::string* s : {&vendor, &model}) std::replace(s->begin(), s->end(), '_', ' ');
    std::string name = vendor;
    // The model follows the vendor after a blank. Vendor "Some_Vendor" with no model gives "Some
    // Vendor (/dev/ttyUSB0)".
    if (!model.empty()) name += (name.empty() ? "" : " ") + model;
    if (name.empty()) name = "Communications Port";
    return name + " (" + std::string(devnode) + ")";
}

PortEntry PortFromDevice(const std::function<const char*(const char*)>& property, std::string_view devnode) {
    const char* bus = property("ID_BUS");
    // A missing ID_BUS does not rule out an adapter, because the node-name test below can still
    // mark it. /dev/ttyACM0 is an adapter; /dev/ttyS0 with no bus is not.
    bool adapter = bus != nullptr && std::string_view(bus) == "usb";
    for (std::string_view node : kUsbNodes) adapter = adapter || StartsWith(devnode, node);
    return {FriendlyNameFromProperties(property, devnode), std::string(devnode), adapter};
}

}  // namespace app
