// The serial ports the technician can pick: (friendly name, port name) pairs. The matching and naming rules
// are plain functions so they can be checked on strings; enumeration and hot-plug use libudev on Linux and
// SetupAPI (with the registry's SERIALCOMM ports) on Windows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct PortEntry {
    std::string friendlyName;  // e.g. "Prolific Technology Inc. USB-Serial Controller (/dev/ttyUSB0)"
    std::string port;          // e.g. "/dev/ttyUSB0"
    // A plugged-in adapter (USB, or a simulated tracker) rather than a port built into the PC: the cable to
    // a tracker is almost always such an adapter, while a built-in port is there whether or not anything is
    // connected to it.
    bool adapter = false;
};

// Whether a tty is a port a technician can mean. `sysname` is the kernel's name ("ttyUSB0"); `hasParent`
// says a device stands behind it (virtual consoles and pseudo-terminals have none); `serialType` is the
// serial core's port type where the tty has one ("0": no UART answered at that address). A PC registers
// ttyS0 to ttyS3 whether or not a UART is there, so a ttyS port is offered only with a known type.
bool IsOfferedTty(std::string_view sysname, bool hasParent, const char* serialType);

// Windows: a device is offered when its friendly name contains "(COM" or "Prolific" (case-sensitive, like the
// names themselves), and its port is the text between the first '(' and the first ')' after it, as in
// "Prolific USB-to-Serial Comm Port (COM3)". A matching name without such a pair names no port and is
// skipped.
bool MatchesPortFriendlyName(std::string_view friendlyName);
std::optional<std::string> ExtractPortName(std::string_view friendlyName);
std::vector<PortEntry> PortsFromFriendlyNames(const std::vector<std::string>& friendlyNames);
// The ports of the friendly names; when none of them gives a port, the registered port names instead (those
// under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which hold every port a driver has made even where the device
// list has no friendly names, as under wine), so the list is never empty while a port exists. Sorted.
std::vector<PortEntry> PortsFromFriendlyNamesOrRegistered(const std::vector<std::string>& friendlyNames,
                                                          const std::vector<std::string>& registeredPorts);
// Marks the entries whose port is among `adapterPorts` as adapters.
void MarkAdapters(std::vector<PortEntry>& ports, const std::vector<std::string>& adapterPorts);
// Whether a port registered under SERIALCOMM comes from an adapter's driver: the PC's own ports register as
// \Device\Serial<n>, the adapters' drivers under names of their own (\Device\VCP0, \Device\USBSER000...).
bool IsAdapterRegistration(std::string_view valueName);

// The list's order: case-insensitive, with runs of digits compared as numbers, so COM2 comes before COM10
// and /dev/ttyUSB2 before /dev/ttyUSB10.
bool PortNameLess(std::string_view a, std::string_view b);
void SortPorts(std::vector<PortEntry>& ports);

// The port list's line for a port: the port first (it is what the list is narrowed to when closed), then the
// device's name without the port repeated, e.g. "COM3  Prolific USB-to-Serial Comm Port".
std::string PortChoiceText(const PortEntry& entry);

// Which entry the list opens on: the port used last when it is there, else the first adapter, else the first
// port. 0 for an empty list.
std::size_t PreferredPortIndex(const std::vector<PortEntry>& ports, std::string_view lastUsed);

// The port of the last run started from the windows, kept per user beside the settings profile. Empty when
// none is known; a port that cannot be remembered is simply not preselected next time.
std::string LastUsedPort();
void RememberPort(const std::string& port);

// Entries for QK950_EXTRA_PORTS (colon-separated device paths), "Simulated tracker (PATH)". They are added as
// they are and never pass through the matching rule.
std::vector<PortEntry> ExtraPortsFromEnvironment(const char* value);

// The friendly name of a tty from its udev properties: vendor and model from the hardware database, else the
// device's own strings, else a generic name; then " (" devnode ")".
std::string FriendlyNameFromProperties(const std::function<const char*(const char*)>& property,
                                       std::string_view devnode);

// One list entry for a tty: the friendly name for people, and the device node itself as the port. The port
// is never cut out of the name: vendor strings hold parentheses of their own ("FT232 Serial (UART) IC"). An
// adapter is a tty on the USB (udev's ID_BUS, or a USB serial or ACM node where udevd has said nothing).
PortEntry PortFromDevice(const std::function<const char*(const char*)>& property, std::string_view devnode);

// The ports present now: the ttys that IsOfferedTty accepts, plus the extra ports of the environment, sorted.
// Nothing when the system's device list cannot be read (the caller keeps what it shows).
std::optional<std::vector<PortEntry>> EnumeratePorts();

// Watches tty add/remove events. Poll it (cheap, never blocks); it answers true when something changed since
// the last poll.
class PortWatcher {
public:
    PortWatcher();
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;
    bool Changed();
    bool Active() const;  // false when no monitor could be set up (then Changed() is always false)

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
