// The port list's rules on friendly-name strings.
#include "app/port_list.h"

#include <gtest/gtest.h>

#include <map>

#include "app/device_changes.h"

namespace {

using namespace app;

TEST(PortNames, MatchingAndExtraction) {
    struct Case {
        const char* friendlyName;
        const char* port;  // nullptr: not listed
    };
    const Case cases[] = {
        {"Prolific Technology Inc. USB-Serial Controller (/dev/ttyUSB0)", "/dev/ttyUSB0"},
        {"Communications Port (/dev/ttyS0)", "/dev/ttyS0"},
        {"Silicon Labs CP210x UART Bridge (/dev/ttyUSB12)", "/dev/ttyUSB12"},
        {"Prolific USB-to-Serial Comm Port (tracker) (/dev/ttyUSB1)", "tracker"},  // first "(" ... ")"
        {"Prolific USB-to-Serial Comm Port", nullptr},                // matches, but names no port
        {"Prolific USB-to-Serial Comm Port (/dev/ttyUSB3", nullptr},  // no closing parenthesis
        {"Prolific adapter ()", nullptr},                             // an empty name opens nothing
        {"Webcam (/sys/devices/usb1)", nullptr},                      // not a device node
        {"prolific lower case (/tmp/x)", nullptr},                    // the rule is case-sensitive
        {"Simulated tracker (/tmp/pty7)", nullptr},                   // extra ports never pass the rule
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto ports = PortsFromFriendlyNames({c.friendlyName});
        if (c.port) {
            ASSERT_EQ(ports.size(), 1u) << c.friendlyName;
            EXPECT_EQ(ports[0].port, c.port) << c.friendlyName;
            EXPECT_EQ(ports[0].friendlyName, c.friendlyName);
        } else {
            EXPECT_TRUE(ports.empty()) << c.friendlyName;
        }
    }
}

TEST(PortNames, SortedLikeTheListFirstIsTheOneSelected) {
    const auto ports = PortsFromFriendlyNames({
        "Prolific USB-to-Serial Comm Port (/dev/ttyUSB3)",
        "Keyboard",
        "Prolific USB-to-Serial Comm Port (/dev/ttyUSB12)",
        "Communications Port (/dev/ttyS0)",
        "Gadget Serial (/dev/ttyACM0)",
    });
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

TEST(PortNames, FriendlyNameFromUdevProperties) {
    using Props = std::map<std::string, std::string>;
    struct Case {
        Props props;
        const char* expected;
    };
    const Case cases[] = {
        {{{"ID_VENDOR_FROM_DATABASE", "Prolific Technology, Inc."},
          {"ID_MODEL_FROM_DATABASE", "PL2303 Serial Port / Mobile Action MA-8910P"},
          {"ID_VENDOR", "Prolific_Technology_Inc."}},
         "Prolific Technology, Inc. PL2303 Serial Port / Mobile Action MA-8910P (/dev/ttyUSB0)"},
        {{{"ID_VENDOR", "Prolific_Technology_Inc."}, {"ID_MODEL", "USB-Serial_Controller"}},
         "Prolific Technology Inc. USB-Serial Controller (/dev/ttyUSB0)"},
        {{}, "Communications Port (/dev/ttyUSB0)"},
    };
    for (const Case& c : cases) {
        const std::string name = FriendlyNameFromProperties(
            [&](const char* key) {
                auto it = c.props.find(key);
                return it == c.props.end() ? nullptr : it->second.c_str();
            },
            "/dev/ttyUSB0");
        EXPECT_EQ(name, c.expected);
        // Whatever the vendor strings, the name leads back to the device.
        EXPECT_EQ(PortsFromFriendlyNames({name}).at(0).port, "/dev/ttyUSB0");
    }
}

TEST(DeviceChanges, TheListIsRebuiltOnEverySecondNotification) {
    DeviceChangeCounter counter;
    std::vector<bool> rebuilds;
    for (int i = 0; i < 7; ++i) rebuilds.push_back(counter.Notify());
    EXPECT_EQ(rebuilds, (std::vector<bool>{false, true, false, true, false, true, false}));
}

}  // namespace
