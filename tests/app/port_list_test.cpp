// The port list's rules: which ttys are offered, how they are named, and their order.
#include "app/port_list.h"

#include <gtest/gtest.h>

#include <map>

#include "app/device_changes.h"

namespace {

using namespace app;
using Props = std::map<std::string, std::string>;

PortEntry EntryFor(const Props& props, const char* devnode) {
    return PortFromDevice(
        [&](const char* key) {
            auto it = props.find(key);
            return it == props.end() ? nullptr : it->second.c_str();
        },
        devnode);
}

// The strings real adapters give udev (hardware database and the device's own descriptors). Whatever
// parentheses they hold, the port is the device node.
TEST(PortNames, RealAdaptersAreNamedAfterTheirNode) {
    struct Case {
        Props props;
        const char* devnode;
        const char* friendlyName;
    };
    const Case cases[] = {
        {{{"ID_VENDOR_FROM_DATABASE", "Future Technology Devices International, Ltd"},
          {"ID_MODEL_FROM_DATABASE", "FT232 Serial (UART) IC"},
          {"ID_VENDOR", "FTDI"},
          {"ID_MODEL", "FT232R_USB_UART"}},
         "/dev/ttyUSB0",
         "Future Technology Devices International, Ltd FT232 Serial (UART) IC (/dev/ttyUSB0)"},
        {{{"ID_VENDOR_FROM_DATABASE", "Prolific Technology, Inc."},
          {"ID_MODEL_FROM_DATABASE", "PL2303 Serial Port / Mobile Action MA-8910P"},
          {"ID_VENDOR", "Prolific_Technology_Inc."},
          {"ID_MODEL", "USB-Serial_Controller"}},
         "/dev/ttyUSB1",
         "Prolific Technology, Inc. PL2303 Serial Port / Mobile Action MA-8910P (/dev/ttyUSB1)"},
        {{{"ID_VENDOR_FROM_DATABASE", "QinHeng Electronics"},
          {"ID_MODEL_FROM_DATABASE", "CH340 serial converter"},
          {"ID_VENDOR", "1a86"},
          {"ID_MODEL", "USB_Serial"}},
         "/dev/ttyUSB2",
         "QinHeng Electronics CH340 serial converter (/dev/ttyUSB2)"},
        {{{"ID_VENDOR_FROM_DATABASE", "Silicon Labs"},
          {"ID_MODEL_FROM_DATABASE", "CP210x UART Bridge"},
          {"ID_VENDOR", "Silicon_Labs"},
          {"ID_MODEL", "CP2102_USB_to_UART_Bridge_Controller"}},
         "/dev/ttyUSB3",
         "Silicon Labs CP210x UART Bridge (/dev/ttyUSB3)"},
        // A CDC-ACM device unknown to the database: its own strings, blanks restored.
        {{{"ID_VENDOR", "STMicroelectronics"}, {"ID_MODEL", "Virtual_COM_Port_(CDC)"}},
         "/dev/ttyACM0",
         "STMicroelectronics Virtual COM Port (CDC) (/dev/ttyACM0)"},
        // No strings at all (no udevd in a container, or a bare UART).
        {{}, "/dev/ttyS4", "Communications Port (/dev/ttyS4)"},
        // Half a parenthesis in a vendor string.
        {{{"ID_MODEL", "Adapter_(rev_2"}}, "/dev/ttyUSB9", "Adapter (rev 2 (/dev/ttyUSB9)"},
    };
    for (const Case& c : cases) {
        const PortEntry entry = EntryFor(c.props, c.devnode);
        EXPECT_EQ(entry.port, c.devnode);
        EXPECT_EQ(entry.friendlyName, c.friendlyName);
    }
}

TEST(PortNames, OnlyPortsATechnicianCanMean) {
    struct Case {
        const char* sysname;
        bool hasParent;
        const char* serialType;
        bool offered;
    };
    const Case cases[] = {
        {"ttyUSB0", true, nullptr, true},  // USB serial adapters report no serial-core type
        {"ttyACM0", true, nullptr, true},
        {"ttyS0", true, "4", true},       // a 16550A answered
        {"ttyS1", true, "0", false},      // registered by the PC, no UART behind it
        {"ttyS2", true, nullptr, false},  // cannot tell: left out
        {"ttyS3", true, "", false},
        {"ttyAMA0", true, "0", false},  // the same rule for any serial-core port
        {"ttyAMA0", true, "83", true},
        {"tty1", false, nullptr, false},  // virtual console
        {"ptmx", false, nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOfferedTty(c.sysname, c.hasParent, c.serialType), c.offered)
            << c.sysname << " type " << (c.serialType ? c.serialType : "(none)");
    }
}

TEST(PortNames, SortedLikeTheListFirstIsTheOneSelected) {
    std::vector<PortEntry> ports = {
        {"", "/dev/ttyUSB3"},
        {"", "/dev/ttyUSB12"},
        {"", "/dev/ttyS0"},
        {"", "/dev/ttyACM0"},
    };
    SortPorts(ports);
    std::vector<std::string> names;
    for (const PortEntry& p : ports) names.push_back(p.port);
    EXPECT_EQ(names,
              (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB12", "/dev/ttyUSB3"}));
    EXPECT_TRUE(PortNameLess("/dev/ttyusb1", "/dev/ttyUSB2"));  // case does not decide the order
}

TEST(PortNames, ExtraPortsFromTheEnvironment) {
    EXPECT_TRUE(ExtraPortsFromEnvironment(nullptr).empty());
    EXPECT_TRUE(ExtraPortsFromEnvironment("").empty());
    const auto ports = ExtraPortsFromEnvironment("/tmp/a/pty1::/dev/pts/7:");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, "/tmp/a/pty1");
    EXPECT_EQ(ports[0].friendlyName, "Simulated tracker (/tmp/a/pty1)");
    EXPECT_EQ(ports[1].port, "/dev/pts/7");
}

TEST(DeviceChanges, TheListIsRebuiltOnEverySecondNotification) {
    DeviceChangeCounter counter;
    std::vector<bool> rebuilds;
    for (int i = 0; i < 7; ++i) rebuilds.push_back(counter.Notify());
    EXPECT_EQ(rebuilds, (std::vector<bool>{false, true, false, true, false, true, false}));
}

}  // namespace
