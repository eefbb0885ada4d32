// The serial line's portable parts: the advice each kind of error gets on each system, and the one table of
// line rates the termios line takes.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "platform/serial_device.h"
#include "tests/support/pty.h"

namespace {

using platform::SerialError;
using platform::System;

TEST(SerialErrors, EachKindGetsItsSystemsAdvice) {
    struct Case {
        SerialError::Kind kind;
        System system;
        const char* advice;  // nullptr: none
    };
    const Case cases[] = {
        {SerialError::Kind::NotFound, System::Posix, "--list-ports"},
        {SerialError::Kind::NotFound, System::Windows, "COM5"},
        {SerialError::Kind::Busy, System::Posix, "закройте другие программы"},
        {SerialError::Kind::Busy, System::Windows, "сначала закройте её"},
        {SerialError::Kind::Permission, System::Posix, "dialout"},
        // A COM port held elsewhere answers "access denied": there are no rights to advise on.
        {SerialError::Kind::Permission, System::Windows, nullptr},
        {SerialError::Kind::NotSerial, System::Posix, "/dev/ttyUSB0"},
        {SerialError::Kind::NotSerial, System::Windows, "COM5"},
        {SerialError::Kind::BadSettings, System::Posix, nullptr},
        {SerialError::Kind::Other, System::Windows, nullptr},
    };
    for (const Case& c : cases) {
        const std::string advice = platform::SerialErrorHint(c.kind, c.system);
        SCOPED_TRACE(advice);
        if (c.advice == nullptr) {
            EXPECT_TRUE(advice.empty());
        } else {
            EXPECT_NE(advice.find(c.advice), std::string::npos);
        }
    }

    const SerialError e =
        platform::MakeSerialError(SerialError::Kind::NotFound, 2, "No such file", "/dev/ttyUSB9", "открыть");
    EXPECT_EQ(e.kind, SerialError::Kind::NotFound);
    EXPECT_EQ(e.osError, 2);
    EXPECT_EQ(e.text, "/dev/ttyUSB9: открыть (No such file); " + platform::SerialErrorHint(e.kind));
    // Nothing from the system and no advice: the sentence ends with what failed.
    EXPECT_EQ(platform::MakeSerialError(SerialError::Kind::Other, 0, "", "COM5", "запись").text,
              "COM5: запись");
}

// Each rate of the table reaches the line as a speed of its own, in the table's order (termios's constants
// grow with the rate), and a rate outside it is refused before anything is set.
TEST(LineRates, EachRateOfTheTableIsSetAndNoOther) {
    testing_support::Pty pty;
    ASSERT_GE(pty.masterFd(), 0);
    SerialError error;
    auto line = platform::SystemSerialBackend().Open(pty.slavePath(), &error);
    ASSERT_TRUE(line) << error.text;
    speed_t previous = 0;
    for (const std::uint32_t rate : platform::kLineRates) {
        SCOPED_TRACE(rate);
        platform::LineSettings settings;
        settings.baudRate = rate;
        ASSERT_TRUE(line->Configure(settings, &error)) << error.text;
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
        EXPECT_GT(::cfgetospeed(&tio), previous);
        EXPECT_EQ(::cfgetispeed(&tio), ::cfgetospeed(&tio));
        previous = ::cfgetospeed(&tio);
        if (rate == 115200) {
            EXPECT_EQ(previous, speed_t{B115200});
        }
    }
    platform::LineSettings odd;
    odd.baudRate = 100000;
    EXPECT_FALSE(platform::IsLineRate(odd.baudRate));
    EXPECT_FALSE(line->Configure(odd, &error));
    EXPECT_EQ(error.kind, SerialError::Kind::BadSettings) << error.text;
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), previous);
}

}  // namespace
