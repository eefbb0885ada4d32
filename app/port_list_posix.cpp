// Port enumeration and hot-plug through libudev.
#include <libudev.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "app/port_list.h"

namespace app {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::optional<std::vector<PortEntry>> UdevPorts() {
    UdevPtr<udev> u(udev_new());
    if (!u) return std::nullopt;
    UdevPtr<udev_enumerate> en(udev_enumerate_new(u.get()));
    if (!en) return std::nullopt;
    if (udev_enumerate_add_match_subsystem(en.get(), "tty") < 0) return std::nullopt;
    if (udev_enumerate_scan_devices(en.get()) < 0) return std::nullopt;
    std::vector<PortEntry> ports;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get())) {
        UdevPtr<udev_device> dev(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!dev) continue;
        const char* node = udev_device_get_devnode(dev.get());
        const char* sysname = udev_device_get_sysname(dev.get());
        if (!node || !sysname) continue;
        // The serial core's "type" sits on the tty itself, whichever bus the port hangs off (platform, PNP,
        // the serial-base port devices of newer kernels).
        const char* type = udev_device_get_sysattr_value(dev.get(), "type");
        if (!IsOfferedTty(sysname, udev_device_get_parent(dev.get()) != nullptr, type)) continue;
        // Properties of USB adapters sit on the tty itself once udevd has seen it; without udevd (containers)
        // they are missing and the generic name stands.
        udev_device* d = dev.get();
        ports.push_back(
            PortFromDevice([d](const char* key) { return udev_device_get_property_value(d, key); }, node));
    }
    return ports;
}

}  // namespace

std::optional<std::vector<PortEntry>> EnumeratePorts() {
    std::optional<std::vector<PortEntry>> ports = UdevPorts();
    if (!ports) return std::nullopt;
    for (PortEntry& extra : ExtraPortsFromEnvironment(std::getenv("QK950_EXTRA_PORTS"))) {
        ports->push_back(std::move(extra));
    }
    SortPorts(*ports);
    return ports;
}

struct PortWatcher::Impl {
    UdevPtr<udev> u;
    UdevPtr<udev_monitor> monitor;
};

PortWatcher::PortWatcher() : impl_(std::make_unique<Impl>()) {
    impl_->u.reset(udev_new());
    if (!impl_->u) return;
    UdevPtr<udev_monitor> m(udev_monitor_new_from_netlink(impl_->u.get(), "udev"));
    if (!m) return;
    if (udev_monitor_filter_add_match_subsystem_devtype(m.get(), "tty", nullptr) < 0) return;
    if (udev_monitor_enable_receiving(m.get()) < 0) return;
    impl_->monitor = std::move(m);
}

PortWatcher::~PortWatcher() = default;

bool PortWatcher::Active() const { return impl_->monitor != nullptr; }

bool PortWatcher::Changed() {
    if (!impl_->monitor) return false;
    bool changed = false;
    pollfd p{udev_monitor_get_fd(impl_->monitor.get()), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        UdevPtr<udev_device> dev(udev_monitor_receive_device(impl_->monitor.get()));
        if (!dev) break;
        const char* action = udev_device_get_action(dev.get());
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) changed = true;
    }
    return changed;
}

}  // namespace app
