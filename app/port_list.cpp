#include "app/port_list.h"

#include <algorithm>
#include <cctype>

namespace app {

namespace {
constexpr std::string_view kSimulatedName = "Simulated tracker";
// The serial core's type of a port where no UART answered.
constexpr std::string_view kUnknownSerialType = "0";
constexpr std::string_view kPlatformSerialPrefix = "ttyS";
constexpr std::string_view kComPortMark = "(COM";
constexpr std::string_view kProlific = "Prolific";
constexpr std::string_view kRegisteredPortName = "Serial port";
}  // namespace

bool MatchesPortFriendlyName(std::string_view friendlyName) {
    return friendlyName.find(kComPortMark) != std::string_view::npos ||
           friendlyName.find(kProlific) != std::string_view::npos;
}

std::optional<std::string> ExtractPortName(std::string_view friendlyName) {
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
    if (!out.empty()) return out;
    for (const std::string& port : registeredPorts) {
        if (!port.empty()) out.push_back({std::string(kRegisteredPortName) + " (" + port + ")", port});
    }
    SortPorts(out);
    return out;
}

bool IsOfferedTty(std::string_view sysname, bool hasParent, const char* serialType) {
    if (!hasParent) return false;
    if (serialType != nullptr)
        return !std::string_view(serialType).empty() && serialType != kUnknownSerialType;
    // A ttyS port that does not say what is there cannot be told from an empty address.
    return sysname.substr(0, kPlatformSerialPrefix.size()) != kPlatformSerialPrefix;
}

bool PortNameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

void SortPorts(std::vector<PortEntry>& ports) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortEntry& a, const PortEntry& b) { return PortNameLess(a.port, b.port); });
}

std::vector<PortEntry> ExtraPortsFromEnvironment(const char* value) {
    std::vector<PortEntry> out;
    if (!value) return out;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view path = rest.substr(0, colon);
        if (!path.empty()) {
            out.push_back({std::string(kSimulatedName) + " (" + std::string(path) + ")", std::string(path)});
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
    std::string vendor = get("ID_VENDOR_FROM_DATABASE");
    std::string model = get("ID_MODEL_FROM_DATABASE");
    if (vendor.empty()) vendor = get("ID_VENDOR");
    if (model.empty()) model = get("ID_MODEL");
    // udev's own strings use '_' for blanks.
    for (std::string* s : {&vendor, &model}) std::replace(s->begin(), s->end(), '_', ' ');
    std::string name = vendor;
    if (!model.empty()) name += (name.empty() ? "" : " ") + model;
    if (name.empty()) name = "Communications Port";
    return name + " (" + std::string(devnode) + ")";
}

PortEntry PortFromDevice(const std::function<const char*(const char*)>& property, std::string_view devnode) {
    return {FriendlyNameFromProperties(property, devnode), std::string(devnode)};
}

}  // namespace app
