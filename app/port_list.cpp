#include "app/port_list.h"

#include <algorithm>
#include <cctype>

namespace app {

namespace {
constexpr std::string_view kSimulatedName = "Simulated tracker";
// The serial core's type of a port where no UART answered.
constexpr std::string_view kUnknownSerialType = "0";
constexpr std::string_view kPlatformSerialPrefix = "ttyS";
}  // namespace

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
