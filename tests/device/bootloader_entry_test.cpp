// The bootloader entry step against scripted far ends on the simulated clock.
#include "device/bootloader_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_line.h"
#include "step_fixture.h"

namespace {

using namespace device_test;
using sim::Ms;
using sim::Nanos;

const std::string kCommandBytes = std::string("FRC,FennicTekQK-715,LM*QQ!\r\n");

// The keys "1" received after the command (whose identity token holds a "1" of its own).
int KeysReceived(const sim::ScriptedFarEnd& far) {
    std::string text = far.ReceivedText();
    if (text.starts_with(kCommandBytes)) text.erase(0, kCommandBytes.size());
    return static_cast<int>(std::count(text.begin(), text.end(), '1'));
}

class EntryTest : public StepTest {
protected:
    sim::ScriptedFarEnd far;
};

TEST_F(EntryTest, ReadyBootloaderEndsThePageWithOk) {
    far.onByte = [](Nanos, std::uint8_t byte, sim::LineOut& out) {
        if (byte == '1') out.Send("\r\nWaiting for the file to be sent ... (press 'a' to abort)\r\n");
    };
    Start(far);

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    EXPECT_TRUE(page.Boxes().empty());
    // The command 100 ms after the open, the first key after 100 + 100 + 1000 ms, and nothing else.
    ASSERT_EQ(far.ReceivedText(), kCommandBytes + "1");
    EXPECT_NEAR(Seconds(far.received().front().at), 0.1, 0.01);
    EXPECT_NEAR(Seconds(far.received().back().at), 1.2, 0.01);
    // 100 ms for the answer and the 500 ms pause: about 1.8 s in all.
    EXPECT_NEAR(TimeOf(Kind::End), 1.8, 0.01);
    EXPECT_EQ(Stats().opens, 2);
}

// The 40 s count from the very start, through a wrap of the 32-bit tick counter as well.
class EntryAbsentPortTest : public EntryTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(EntryAbsentPortTest, FailsAfterFortyOneSecondsWithTheTimeoutBox) {
    far.AbsentBetween(0, kForever);
    sim::WorldOptions options;
    options.tickAtStart = GetParam();
    Start(far, options);

    EXPECT_EQ(device::BootloaderEntryThread(page), 0);

    const auto events = page.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Box);
    EXPECT_EQ(events[0].text, u"Timeout!!");
    EXPECT_EQ(events[0].flags, session::kErrorBox);
    EXPECT_EQ(events[1].kind, Kind::End);
    EXPECT_EQ(events[1].outcome, session::kCancel);
    // Retries until the first look at the clock more than 40 000 ms after the start, then the final 1000 ms.
    // The looks come one retry pause (plus a failed open's 100 µs) apart, so the retries end within one
    // pause after 40 000 ms.
    EXPECT_GT(Seconds(events[1].at), 41.0);
    EXPECT_LE(Seconds(events[1].at), 41.001 + device::kPortRetryPauseMs / 1000.0);
    EXPECT_EQ(Stats().opens, 0);
    // Retried after a short pause, not back to back: at most one failed open per pause (a spin would make
    // hundreds of thousands), and still far more often than once per key.
    EXPECT_LE(Stats().failedOpens, 40'000 / static_cast<int>(device::kPortRetryPauseMs) + 1);
    EXPECT_GT(Stats().failedOpens, 40'000 / 100);
}

INSTANTIATE_TEST_SUITE_P(TickCounter, EntryAbsentPortTest, ::testing::Values(0u, 0xFFFFFFFFu - 20'000u));

TEST_F(EntryTest, SilentPortIsClosedAndReopenedAfterEveryKeyForFortySeconds) {
    Start(far);

    EXPECT_EQ(device::EnterBootloader(), 0);

    const double end = Seconds(world().Now());
    EXPECT_GE(end, 41.0);
    EXPECT_LT(end, 41.2);
    const int keys = KeysReceived(far);
    EXPECT_EQ(far.ReceivedText(), kCommandBytes + std::string(static_cast<std::size_t>(keys), '1'));
    // About every 100 ms from 1.2 s to 40 s.
    EXPECT_GE(keys, 380);
    EXPECT_LE(keys, 390);
    // The command's open, the first open of the loop, and one reopen after every key.
    EXPECT_EQ(Stats().opens, keys + 2);
}

// What the bootloader answers to each key, in turn; whether the step then finds it ready.
struct AnswerCase {
    const char* name;
    std::vector<std::string> answers;
    bool ready;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class EntryAnswerTest : public EntryTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EntryAnswerTest, OnlyAWholeLowerCaseAbortBeforeAnyZeroByteCounts) {
    const AnswerCase& c = GetParam();
    std::size_t next = 0;
    far.onByte = [&](Nanos, std::uint8_t byte, sim::LineOut& out) {
        if (byte != '1') return;
        out.Send(c.answers[next % c.answers.size()]);
        ++next;
    };
    Start(far);

    EXPECT_EQ(device::BootloaderEntryThread(page), c.ready ? 1 : 0);

    if (c.ready) {
        EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
        EXPECT_EQ(KeysReceived(far), 1);
    } else {
        EXPECT_EQ(page.Boxes(), std::vector<std::string>{"Timeout!!"});
        EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kCancel});
        // An answer of any kind keeps the line open: the key goes again on the same line, for the whole 40 s.
        EXPECT_EQ(Stats().opens, 2);
        EXPECT_GE(KeysReceived(far), 380);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EntryAnswerTest,
    ::testing::Values(AnswerCase{"InText", {"CCC\r\n1: download ... press a to abort\r\n"}, true},
                      AnswerCase{"ZeroAfterAbort", {std::string("abort\0rest", 10)}, true},
                      AnswerCase{"SplitOverTwoReads", {"ab", "ort"}, false},
                      AnswerCase{"ZeroBeforeAbort", {std::string("x\0abort", 7)}, false},
                      AnswerCase{"Capitalised", {"Abort"}, false}, AnswerCase{"UpperCase", {"ABORT"}, false},
                      AnswerCase{"Truncated", {"abor"}, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(EntryTest, PortThatAppearsLateIsTakenAsSoonAsItOpens) {
    far.AbsentBetween(0, Ms(5000));
    far.onByte = [](Nanos, std::uint8_t byte, sim::LineOut& out) {
        if (byte == '1') out.Send("abort");
    };
    Start(far);

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    // The command went nowhere; the first key follows the port's return within one retry pause.
    ASSERT_EQ(far.ReceivedText(), "1");
    EXPECT_GE(Seconds(far.received().front().at), 5.0);
    EXPECT_LE(Seconds(far.received().front().at), 5.0 + device::kPortRetryPauseMs / 1000.0 + 0.001);
    EXPECT_NEAR(TimeOf(Kind::End), 5.6, 0.01);
}

TEST_F(EntryTest, AnswerFoundJustBeforeTheLimitStillCounts) {
    // The bootloader only comes up at 39.75 s: its answer is read at about 39.8 s, and the 500 ms pause after
    // it ends past the 40 s. The bootloader is then waiting for the image, so the page must advance.
    far.onByte = [](Nanos now, std::uint8_t byte, sim::LineOut& out) {
        if (byte == '1' && now > Ms(39'750)) out.Send("abort");
    };
    Start(far);

    EXPECT_EQ(device::BootloaderEntryThread(page), 1);

    EXPECT_TRUE(page.Boxes().empty());
    EXPECT_EQ(page.Outcomes(), std::vector<int>{session::kOk});
    const double end = TimeOf(Kind::End);
    EXPECT_GT(end, 40.0);
    EXPECT_LT(end, 40.5);
}

TEST_F(EntryTest, LineThatHangsUpWhileOpenIsReopened) {
    // The port goes away for 2 s in the middle of the key loop, then the bootloader answers.
    far.AbsentBetween(Ms(3000), Ms(5000));
    far.onByte = [](Nanos now, std::uint8_t byte, sim::LineOut& out) {
        if (byte == '1' && now > Ms(6000)) out.Send("abort");
    };
    Start(far);

    EXPECT_EQ(device::EnterBootloader(), 1);
    EXPECT_NEAR(Seconds(world().Now()), 6.6, 0.11);
}

}  // namespace
