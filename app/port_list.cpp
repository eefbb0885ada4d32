#include "app/port_list.h"

#include <algorithm>
#include <cctype>

namespace app {

namespace {
// The Linux stand-in for "(COM": a device node in parentheses.
constexpr std::string_view kDeviceNodeMark = "(/dev/";
constexpr std::string_view kProlific = "Prolific";
constexpr std::string_view kSimulatedName = "Simulated tracker";
}  // namespace

bool MatchesPortFriendlyName(std::string_view friendlyName) {
    return friendlyName.find(kDeviceNodeMark) != std::string_view::npos ||
           friendlyName.find(kProlific) != std::string_view::npos;
}

std::optional<std::string> ExtractPortName(std::string_view friendlyName) {
    const auto open = friendlyName.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = friendlyName.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(friendlyName.substr(open + 1, close - open - 1));
}

bool PortNameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::vector<PortEntry> PortsFromFriendlyNames(const std::vector<std::string>& friendlyNames) {
    std::vector<PortEntry> out;
    for (const std::string& name : friendlyNames) {
        if (!MatchesPortFriendlyName(name)) continue;
        // A matching name without a "(...)" pair has no port to open; listing it would only fail later.
        auto port = ExtractPortName(name);
        if (!port || port->empty()) continue;
        out.push_back({name, *port});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PortEntry& a, const PortEntry& b) { return PortNameLess(a.port, b.port); });
    return out;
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

}  // namespace app
