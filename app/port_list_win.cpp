// Port enumeration on Windows: the friendly names of the present devices through SetupAPI, and the ports
// registered under SERIALCOMM where SetupAPI gives none (wine lists no devices there at all).
#include <windows.h>
// after windows.h, which it needs
#include <setupapi.h>

#include <cstdlib>
#include <optional>

#include "app/port_list.h"
#include "platform/text.h"

namespace app {

namespace {

// SPDRP_FRIENDLYNAME is read into a buffer of this many bytes, zeroed before each read.
constexpr DWORD kFriendlyNameBytes = 2048;
// The buses of the ports built into a PC (its firmware's tables, PCI cards, the legacy ones); a port on any
// other (USB, an adapter maker's own bus driver) is a plugged-in adapter.
constexpr const wchar_t* kBuiltInEnumerators[] = {L"ACPI", L"ROOT", L"PCI", L"ISAPNP", L"PNPBIOS"};

struct Devices {
    std::vector<std::string> friendlyNames;
    std::vector<std::string> adapterPorts;  // the ports named by devices on an adapter's bus
};

bool OnBuiltInBus(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t enumerator[64] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_ENUMERATOR_NAME, nullptr,
                                             reinterpret_cast<PBYTE>(enumerator),
                                             sizeof enumerator - sizeof(wchar_t), nullptr))
        return true;  // a port that does not say is taken for the PC's own
    for (const wchar_t* builtIn : kBuiltInEnumerators)
        if (::_wcsicmp(enumerator, builtIn) == 0) return true;
    return false;
}

// Nothing when the device list cannot be read: then the list shown stays as it is, rather than looking empty.
std::optional<Devices> SetupApiDevices() {
    Devices devices;
    HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    DWORD index = 0;
    for (; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        wchar_t buffer[kFriendlyNameBytes / sizeof(wchar_t)] = {};
        if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                 reinterpret_cast<PBYTE>(buffer),
                                                 sizeof buffer - sizeof(wchar_t), nullptr)) {
            continue;
        }
        std::string name = platform::Utf8(reinterpret_cast<const char16_t*>(buffer));
        if (MatchesPortFriendlyName(name) && !OnBuiltInBus(set, device)) {
            if (auto port = ExtractPortName(name)) devices.adapterPorts.push_back(*port);
        }
        devices.friendlyNames.push_back(std::move(name));
    }
    const DWORD ended = ::GetLastError();
    ::SetupDiDestroyDeviceInfoList(set);
    if (ended != ERROR_NO_MORE_ITEMS) return std::nullopt;
    return devices;
}

// The registered ports, and among them those an adapter's driver registered.
std::vector<std::string> RegisteredSerialPorts(std::vector<std::string>& adapterPorts) {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = static_cast<DWORD>(std::size(name));
        wchar_t data[256] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                       reinterpret_cast<LPBYTE>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        ports.push_back(platform::Utf8(reinterpret_cast<const char16_t*>(data)));
        if (IsAdapterRegistration(platform::Utf8(reinterpret_cast<const char16_t*>(name))))
            adapterPorts.push_back(ports.back());
    }
    ::RegCloseKey(key);
    return ports;
}

}  // namespace

std::optional<std::vector<PortEntry>> EnumeratePorts() {
    // The registered ports stand in only where the enumeration worked and found no port.
    std::optional<Devices> devices = SetupApiDevices();
    if (!devices) return std::nullopt;
    std::vector<PortEntry> ports = PortsFromFriendlyNamesOrRegistered(
        devices->friendlyNames, RegisteredSerialPorts(devices->adapterPorts));
    MarkAdapters(ports, devices->adapterPorts);
    for (PortEntry& extra : ExtraPortsFromEnvironment(std::getenv("QK950_EXTRA_PORTS"))) {
        ports.push_back(std::move(extra));
    }
    SortPorts(ports);
    return ports;
}

// Device changes reach the windows as WM_DEVICECHANGE; the terminal wizard has no use for them.
struct PortWatcher::Impl {};
PortWatcher::PortWatcher() : impl_(std::make_unique<Impl>()) {}
PortWatcher::~PortWatcher() = default;
bool PortWatcher::Active() const { return false; }
bool PortWatcher::Changed() { return false; }

}  // namespace app
