// The port list's rules: which ttys are offered, how they are named, and their order.
#include "app/port_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/device_changes.h"
#include "app/port_scanner.h"
#include "platform/serial_device.h"
#include "tests/support/temp_folder.h"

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

TEST(PortNames, NumbersInNamesSortAsNumbers) {
    const std::vector<std::vector<std::string>> lists = {
        {"COM1", "COM2", "COM9", "COM10", "COM12", "COM100"},
        {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB12"},
        {"/dev/pts/3", "/dev/pts/007x", "/dev/pts/7y"},  // leading zeros do not count
    };
    for (const auto& sorted : lists) {
        std::vector<PortEntry> ports;
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) ports.push_back({"", *it});
        SortPorts(ports);
        std::vector<std::string> names;
        for (const PortEntry& p : ports) names.push_back(p.port);
        EXPECT_EQ(names, sorted);
    }
    EXPECT_TRUE(PortNameLess("/dev/ttyusb1", "/dev/ttyUSB2"));  // case does not decide the order
    EXPECT_TRUE(PortNameLess("COM1", "COM1a"));
    EXPECT_FALSE(PortNameLess("COM1", "COM1"));
    EXPECT_FALSE(PortNameLess("COM01", "COM1"));
}

TEST(PortNames, TheListShowsThePortThenTheDevice) {
    struct Case {
        PortEntry entry;
        const char* shown;
    };
    const Case cases[] = {
        {{"Prolific USB-to-Serial Comm Port (COM3)", "COM3"}, "COM3  Prolific USB-to-Serial Comm Port"},
        {{"Serial port (\\\\.\\COM12)", "\\\\.\\COM12"}, "COM12  Serial port"},
        {{"Future Technology Devices International, Ltd FT232 Serial (UART) IC (/dev/ttyUSB0)",
          "/dev/ttyUSB0"},
         "/dev/ttyUSB0  Future Technology Devices International, Ltd FT232 Serial (UART) IC"},
        {{"", "/dev/ttyS4"}, "/dev/ttyS4"},
        {{"Odd name", "COM4"}, "COM4  Odd name"},
    };
    for (const Case& c : cases) EXPECT_EQ(PortChoiceText(c.entry), c.shown) << c.entry.friendlyName;
    EXPECT_EQ(platform::ShownPortName("\\\\.\\COM5"), "COM5");
    EXPECT_EQ(platform::ShownPortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(PortNames, TheListOpensOnThePortTheTechnicianMeans) {
    const std::vector<PortEntry> ports = {
        {"", "/dev/ttyS0"},
        {"", "/dev/ttyS1"},
        {"", "/dev/ttyUSB0", true},
        {"", "/dev/ttyUSB1", true},
    };
    EXPECT_EQ(PreferredPortIndex(ports, ""), 2u);              // the first adapter over the built-in ports
    EXPECT_EQ(PreferredPortIndex(ports, "/dev/ttyS1"), 1u);    // the port used last, while it is there
    EXPECT_EQ(PreferredPortIndex(ports, "/dev/ttyUSB9"), 2u);  // gone: as if none was remembered
    EXPECT_EQ(PreferredPortIndex({{"", "/dev/ttyS0"}, {"", "/dev/ttyS1"}}, ""), 0u);
    EXPECT_EQ(PreferredPortIndex({}, "/dev/ttyS1"), 0u);
}

TEST(PortNames, AdaptersAreToldFromBuiltInPorts) {
    struct Case {
        Props props;
        const char* devnode;
        bool adapter;
    };
    const Case cases[] = {
        {{{"ID_BUS", "usb"}}, "/dev/ttyUSB0", true},
        {{}, "/dev/ttyUSB1", true},  // no udevd to say: the node's name does
        {{}, "/dev/ttyACM0", true},
        {{{"ID_BUS", "usb"}}, "/dev/ttyXRUSB0", true},
        {{}, "/dev/ttyS0", false},
        {{{"ID_BUS", "pci"}}, "/dev/ttyS4", false},
    };
    for (const Case& c : cases) EXPECT_EQ(EntryFor(c.props, c.devnode).adapter, c.adapter) << c.devnode;
    EXPECT_FALSE(IsAdapterRegistration("\\Device\\Serial0"));
    EXPECT_TRUE(IsAdapterRegistration("\\Device\\VCP0"));
    EXPECT_TRUE(IsAdapterRegistration("\\Device\\ProlificSerial0"));
    std::vector<PortEntry> ports = {{"", "COM1"}, {"", "COM3"}};
    MarkAdapters(ports, {"COM3", "COM9"});
    EXPECT_FALSE(ports[0].adapter);
    EXPECT_TRUE(ports[1].adapter);
}

TEST(PortNames, ExtraPortsFromTheEnvironment) {
    EXPECT_TRUE(ExtraPortsFromEnvironment(nullptr).empty());
    EXPECT_TRUE(ExtraPortsFromEnvironment("").empty());
    const auto ports = ExtraPortsFromEnvironment("/tmp/a/pty1::/dev/pts/7:");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, "/tmp/a/pty1");
    EXPECT_EQ(ports[0].friendlyName, "Simulated tracker (/tmp/a/pty1)");
    EXPECT_EQ(ports[1].port, "/dev/pts/7");
    EXPECT_TRUE(ports[1].adapter);  // a simulated tracker is what a test means
}

TEST(PortNames, TheLastPortIsRememberedPerUser) {
    testing_support::TempFolder state;
    ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    EXPECT_EQ(LastUsedPort(), "");
    RememberPort("/dev/ttyUSB1");
    EXPECT_EQ(LastUsedPort(), "/dev/ttyUSB1");
    RememberPort("/dev/ttyUSB0");
    EXPECT_EQ(LastUsedPort(), "/dev/ttyUSB0");
    // A name that would not read back as itself is not written over the one kept.
    RememberPort("two\nlines");
    RememberPort("");
    EXPECT_EQ(LastUsedPort(), "/dev/ttyUSB0");
    // Whatever else stands there (a long file, a link planted by someone) is no port.
    state.Write("qk950-tool/last-port", std::string(5000, 'x'));
    EXPECT_EQ(LastUsedPort(), "");
    std::filesystem::remove(state.Path("qk950-tool/last-port"));
    std::filesystem::create_symlink("/etc/hostname", state.Path("qk950-tool/last-port"));
    EXPECT_EQ(LastUsedPort(), "");
    ::unsetenv("XDG_STATE_HOME");
}

// The scanner's thread against a list that takes its time: a burst of requests gives one more scan, and
// going away while a scan waits to settle neither waits for the settle nor scans.
TEST(PortScanner, RequestsFoldIntoOneScanAndGoingAwayIsPrompt) {
    using namespace std::chrono_literals;
    std::atomic<int> scans{0}, lists{0};
    auto enumerate = [&] {
        ++scans;
        std::this_thread::sleep_for(20ms);
        return PortScan{std::vector<PortEntry>{{"", "/dev/ttyUSB0", true}}, ""};
    };
    {
        PortScanner scanner(enumerate, [&](PortScan scan) {
            if (scan.ports && scan.ports->size() == 1) ++lists;
        });
        for (int i = 0; i < 200 && lists < 1; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(lists, 1);  // the first list comes unasked
        for (int i = 0; i < 5; ++i) scanner.Request(30ms);
        for (int i = 0; i < 200 && lists < 2; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(scans, 2);
        EXPECT_EQ(lists, 2);
        scanner.Request(std::chrono::milliseconds(60000));
    }
    EXPECT_EQ(scans, 2);
}

TEST(DeviceChanges, TheListIsRebuiltOnEverySecondNotification) {
    DeviceChangeCounter counter;
    std::vector<bool> rebuilds;
    for (int i = 0; i < 7; ++i) rebuilds.push_back(counter.Notify());
    EXPECT_EQ(rebuilds, (std::vector<bool>{false, true, false, true, false, true, false}));
}

}  // namespace
