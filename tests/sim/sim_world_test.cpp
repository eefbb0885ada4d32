// The simulated clock and line: byte timing at the baud rate, the read semantics, ports that come and go.
#include "sim/sim_world.h"

#include <gtest/gtest.h>

namespace {

using sim::Ms;
using sim::Nanos;

constexpr Nanos kByte115200 = 86'805;  // ten bits at 115200 baud, in ns

struct World : ::testing::Test {
    World() {
        world.AddPort("/dev/ttySIM0", far);
        world.Install();
    }
    std::unique_ptr<platform::SerialDevice> OpenLine(std::uint32_t readTimeoutMs) {
        auto dev = platform::OpenSerialDevice("/dev/ttySIM0", nullptr);
        if (dev) {
            platform::LineSettings s;
            s.readTimeoutMs = readTimeoutMs;
            dev->Configure(s, nullptr);
        }
        return dev;
    }
    sim::ScriptedFarEnd far;
    sim::SimWorld world{sim::WorldOptions{0, 0, 0}};
};

TEST_F(World, BytesTravelAtTheBaudRateOneAfterAnother) {
    auto dev = OpenLine(0);
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->Write("abc", 3), 3);
    world.RunUntil(Ms(1));
    ASSERT_EQ(far.received().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(far.received()[i].at, (i + 1) * kByte115200);
    EXPECT_EQ(far.ReceivedText(), "abc");
}

TEST_F(World, ReadSemanticsOnTheVirtualClock) {
    auto dev = OpenLine(100);
    ASSERT_TRUE(dev);
    char buf[8];
    // Silence: 0 bytes after exactly the read time-out.
    EXPECT_EQ(dev->Read(buf, 1), 0);
    EXPECT_EQ(world.Now(), Ms(100));

    // A byte that arrives during the wait ends it at its arrival; the next is still on the wire.
    far.SendAt(Ms(130), "xy");
    EXPECT_EQ(dev->Read(buf, 8), 1);
    EXPECT_EQ(world.Now(), Ms(130) + kByte115200);
    EXPECT_EQ(buf[0], 'x');

    // Queued bytes return at once, up to the count.
    world.Sleep(10);
    EXPECT_EQ(dev->BytesWaiting(), 1);
    const Nanos before = world.Now();
    EXPECT_EQ(dev->Read(buf, 8), 1);
    EXPECT_EQ(buf[0], 'y');
    EXPECT_EQ(world.Now(), before);

    // Purge drops what has arrived.
    far.SendAt(Ms(200), "zz");
    world.Sleep(100);
    EXPECT_EQ(dev->BytesWaiting(), 2);
    dev->Purge(true, true);
    EXPECT_EQ(dev->BytesWaiting(), 0);
}

TEST_F(World, AnswersFollowTheBytesThatCausedThem) {
    far.onByte = [](Nanos, std::uint8_t b, sim::LineOut& out) {
        if (b == '?') out.Send("!");
    };
    auto dev = OpenLine(100);
    dev->Write("?", 1);
    char c = 0;
    EXPECT_EQ(dev->Read(&c, 1), 1);
    EXPECT_EQ(c, '!');
    EXPECT_EQ(world.Now(), 2 * kByte115200);  // one byte there, one back
}

TEST_F(World, PortsComeAndGo) {
    far.AbsentBetween(Ms(50), Ms(80));
    auto dev = OpenLine(100);
    ASSERT_TRUE(dev);
    // Busy while ours is open.
    platform::SerialError e;
    EXPECT_FALSE(world.Open("/dev/ttySIM0", &e));
    EXPECT_EQ(e.kind, platform::SerialError::Kind::Busy);
    EXPECT_FALSE(world.Open("/dev/ttyNONE", &e));
    EXPECT_EQ(e.kind, platform::SerialError::Kind::NotFound);

    // The device goes away under an open handle: the waiting read fails when it goes, and so does all I/O
    // after.
    char c;
    EXPECT_EQ(dev->Read(&c, 1), -1);
    EXPECT_EQ(world.Now(), Ms(50));
    EXPECT_EQ(dev->Write("1", 1), -1);
    dev.reset();
    EXPECT_FALSE(world.Open("/dev/ttySIM0", &e));
    EXPECT_EQ(e.kind, platform::SerialError::Kind::NotFound);
    world.RunUntil(Ms(80));
    EXPECT_TRUE(OpenLine(0));
    const sim::PortStats stats = world.Stats("/dev/ttySIM0");
    EXPECT_EQ(stats.opens, 2);
    EXPECT_EQ(stats.failedOpens, 2);
}

// A UART sends what is queued at the speed in force when it leaves, so settings wait for the output to drain;
// a far end that stops taking bytes must end that wait with an error, not hang the step (or its close).
TEST_F(World, TheDrainIsBoundedWhenTheFarEndStopsReading) {
    auto dev = OpenLine(0);
    ASSERT_TRUE(dev);
    const std::string block(1029, 'B');

    // Taken off the wire: the drain ends with the last byte, and a change of settings waited for it.
    ASSERT_EQ(dev->Write(block.data(), block.size()), 1029);
    platform::LineSettings slower;
    slower.baudRate = 9600;
    EXPECT_TRUE(dev->Configure(slower, nullptr));
    EXPECT_EQ(far.received().size(), 1029u);
    EXPECT_GE(world.Now(), 1029 * kByte115200);
    EXPECT_LT(world.Now(), 1029 * kByte115200 + Ms(2));

    // Not taken: the drain, the change of settings and the output purge give up with a reason.
    far.StopReading();
    ASSERT_EQ(dev->Write(block.data(), block.size()), 1029);
    const Nanos start = world.Now();
    EXPECT_FALSE(dev->Drain());
    const Nanos spent = world.Now() - start;
    EXPECT_GE(spent, 1029 * kByte115200 + Ms(platform::kDrainMarginMs));
    EXPECT_LT(spent, 1029 * kByte115200 + Ms(platform::kDrainMarginMs) + Ms(2));
    EXPECT_NE(dev->LastError().text.find("/dev/ttySIM0: выходная очередь не уходит (байтов в очереди: 1029"),
              std::string::npos)
        << dev->LastError().text;
    platform::SerialError error;
    EXPECT_FALSE(dev->Configure(slower, &error));
    EXPECT_NE(error.text.find("выходная очередь не уходит"), std::string::npos);
    EXPECT_FALSE(dev->Purge(true, false));

    // The close gives up within the same bound and throws the rest away: the next open starts empty.
    const Nanos closing = world.Now();
    dev.reset();
    EXPECT_LT(world.Now() - closing, 1029 * kByte115200 + Ms(platform::kDrainMarginMs) + Ms(2));
    auto again = OpenLine(0);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Drain());
}

TEST(SimClock, TickCountWrapsAndChargesItsCost) {
    sim::SimWorld world{sim::WorldOptions{10'000, 100'000, 0xFFFFFF00u}};
    world.Install();
    const platform::Tick start = platform::GetTickCount();
    platform::Sleep(1000);
    const platform::Tick now = platform::GetTickCount();
    EXPECT_LT(now, start);  // the 32-bit counter wrapped
    EXPECT_EQ(platform::Elapsed(start, now), 1000u);
    // A loop that only reads the clock still gets to its deadline.
    while (platform::Elapsed(start, platform::GetTickCount()) <= 2000) {
    }
    EXPECT_GE(world.Now(), Ms(2001));
    EXPECT_LT(world.Now(), Ms(2001) + 20'000);
}

TEST(SimClock, SameScriptSameTimes) {
    auto run = [] {
        sim::ScriptedFarEnd far;
        far.onByte = [](Nanos now, std::uint8_t b, sim::LineOut& out) {
            if (now % 3 == 0) out.Send(std::string(1, static_cast<char>(b)));
        };
        sim::SimWorld world;
        world.AddPort("/dev/ttySIM0", far);
        world.Install();
        auto dev = world.Open("/dev/ttySIM0", nullptr);
        platform::LineSettings s;
        s.readTimeoutMs = 100;
        dev->Configure(s, nullptr);
        std::vector<Nanos> times;
        char buf[4];
        for (int i = 0; i < 50; ++i) {
            dev->Write("abcdefg", 7);
            if (dev->Read(buf, 4) > 0) times.push_back(world.Now());
            platform::GetTickCount();
        }
        dev.reset();
        return times;
    };
    EXPECT_EQ(run(), run());
}

}  // namespace
