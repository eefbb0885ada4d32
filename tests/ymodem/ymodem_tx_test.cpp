// The YModem sender on the simulated clock, against a scripted receiver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/ymodem/test_receiver.h"
#include "tests/ymodem/transfer_fixture.h"
#include "ymodem/image_kind.h"
#include "ymodem/upload.h"

namespace {

using namespace ymodem_test;

using testing_support::PageEvent;

TEST(Crc16, MatchesTheXmodemCheckValue) {
    const char* check = "123456789";
    EXPECT_EQ(ymodem::Crc16(reinterpret_cast<const std::uint8_t*>(check), 9), 0x31C3);
    const std::array<std::uint8_t, 2> zeros{};
    EXPECT_EQ(ymodem::Crc16(zeros.data(), zeros.size()), 0);
}

template <typename Set>
ReceiverOptions Options(Set set) {
    ReceiverOptions o;
    set(o);
    return o;
}

class SenderTest : public TransferFixture {
protected:
    int Upload() { return ymodem::UploadFirmware(&page, kPortPath); }
    std::vector<std::uint32_t> UploadChunks() const {
        std::vector<std::uint32_t> out;
        for (const PageEvent& e : page.EventsOf(PageEvent::Kind::Upload)) out.push_back(e.chunk);
        return out;
    }
};

// The file arrives whole, in the receiver's mode, with the block sizes and numbering of the protocol.
TEST_F(SenderTest, SendsFilesOfEverySizeInEveryMode) {
    struct Case {
        char mode;
        std::size_t size;
        std::vector<int> dataFieldSizes;
    };
    const Case cases[] = {
        {'C', 0, {}},
        {'C', 1, {128}},
        {'C', 1024, {1024}},
        {'C', 1500, {1024, 128, 128, 128, 128}},
        {'G', 1500, {1024, 128, 128, 128, 128}},
        {'N', 1500, {1024, 128, 128, 128, 128}},
        {'N', 1024, {1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.mode) + " " + std::to_string(c.size));
        sim::SimWorld localWorld;
        testing_support::RecordingPage localPage;
        TestReceiver rx(Options([&](ReceiverOptions& o) { o.startChar = c.mode; }));
        localWorld.AddPort(kPortPath, rx);
        localWorld.Install();
        const std::vector<std::uint8_t> image = Pattern(c.size);
        const auto path = WriteFirmware(image);

        ASSERT_EQ(ymodem::UploadFirmware(&localPage, kPortPath), 0);
        // A streaming sender returns with its last block still on the wire (closing a port lets it leave).
        localWorld.RunUntil(localWorld.Now() + sim::Ms(200));
        EXPECT_TRUE(rx.complete);
        // The header names the file in lower case with '/' for every '\\'.
        std::string lowered = path.string();
        for (char& ch : lowered) {
            ch = ch == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(rx.headerPath, lowered);
        EXPECT_EQ(rx.headerSize, std::to_string(c.size));
        ASSERT_GE(rx.data.size(), c.size);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), rx.data.begin()));
        for (std::size_t i = c.size; i < rx.data.size(); ++i) ASSERT_EQ(rx.data[i], 0x1A) << i;

        std::vector<int> fields;
        for (const Frame& f : rx.frames) {
            EXPECT_TRUE(f.checkOk);
            EXPECT_EQ(f.crc, c.mode != 'N');
            if (f.kind != kEot && f.number != 0) fields.push_back(f.fieldSize);
        }
        EXPECT_EQ(fields, c.dataFieldSizes);
        // Header, data blocks, EOT NAKed, EOT, end of batch.
        EXPECT_EQ(rx.frames.size(), c.dataFieldSizes.size() + 4);

        // One message per chunk, the empty one that carries EOT included, with the bytes sent so far.
        const auto uploads = localPage.EventsOf(PageEvent::Kind::Upload);
        const std::size_t chunks = (c.size + 1023) / 1024 + 1;
        ASSERT_EQ(uploads.size(), chunks);
        for (std::size_t i = 0; i < uploads.size(); ++i) {
            EXPECT_EQ(uploads[i].chunk, i + 1);
            EXPECT_EQ(uploads[i].done, std::min<std::uint64_t>((i + 1) * 1024, c.size));
            EXPECT_EQ(uploads[i].total, c.size);
        }
        localWorld.Uninstall();
    }
}

TEST_F(SenderTest, BlockNumbersWrapAfter255) {
    TestReceiver rx;
    Start(rx);
    const std::vector<std::uint8_t> image = Pattern(257 * 1024 + 1);
    WriteFirmware(image);
    ASSERT_EQ(Upload(), 0);
    ASSERT_TRUE(rx.complete);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rx.data.begin()));
    // Data blocks 1..258 plus the two blocks 0 of the batch: the number byte 0 appears three times, 1 twice.
    EXPECT_EQ(rx.CountFrames(0), 3);
    EXPECT_EQ(rx.CountFrames(1), 2);
    EXPECT_EQ(rx.CountFrames(2), 2);
    EXPECT_EQ(rx.CountFrames(3), 1);
}

TEST_F(SenderTest, SumModeSwitchesToCrcWhenTheReceiverAsksForIt) {
    TestReceiver rx(Options([](ReceiverOptions& o) {
        o.startChar = 'N';
        o.askCrcBlock = 2;
    }));
    Start(rx);
    WriteFirmware(Pattern(3 * 1024));
    ASSERT_EQ(Upload(), 0);
    ASSERT_TRUE(rx.complete);
    std::vector<std::pair<int, bool>> numberAndCrc;
    for (const Frame& f : rx.frames) {
        if (f.kind != kEot) numberAndCrc.emplace_back(f.number, f.crc);
    }
    const std::vector<std::pair<int, bool>> expected = {{0, false}, {1, false}, {2, false},
                                                        {2, true},  {3, true},  {0, true}};
    EXPECT_EQ(numberAndCrc, expected);
    // The rebuilt block follows the 'C' at once, without a quiet wait.
    EXPECT_LT(rx.frames[3].at - rx.frames[2].at, sim::Ms(200));
}

TEST_F(SenderTest, NoiseBeforeTheStartCharacterIsSkipped) {
    TestReceiver rx(Options([](ReceiverOptions& o) {
        o.noiseBeforeStart = "\r\nabort ... Download\r\nCCC menu 1 2 3\r\n\x18\x18";
    }));
    Start(rx);
    WriteFirmware(Pattern(100));
    EXPECT_EQ(Upload(), 0);
    EXPECT_TRUE(rx.complete);
}

TEST_F(SenderTest, TextWaitingBeforeTheWaitIsDiscardedUnread) {
    // 'G' already waiting would choose streaming; the receiver that speaks once we listen asks for sums.
    sim::ScriptedFarEnd rx;
    rx.SendAt(sim::Ms(1), "GGGG");
    rx.SendAt(sim::Ms(200), std::string(1, static_cast<char>(kNak)));
    Start(rx);
    ymodem::DeviceSerialPort port;
    ASSERT_EQ(port.Open(kPortPath), 0);
    ASSERT_EQ(port.Configure(115200), 0);
    world.RunUntil(sim::Ms(20));
    ymodem::YModemTx tx(port, nullptr);
    ASSERT_EQ(tx.WaitForReceiver(), 0);
    EXPECT_EQ(tx.startChar(), kNak);
    EXPECT_FALSE(tx.useCrc());
    EXPECT_TRUE(tx.waitForAck());
}

TEST_F(SenderTest, NakEveryTimeGivesTenSendsEachAfterHalfASecondOfSilence) {
    TestReceiver rx(Options([](ReceiverOptions& o) {
        o.nakBlock = 1;
        o.nakTimes = -1;
    }));
    Start(rx);
    WriteFirmware(Pattern(2000));
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrRetriesExhausted);
    std::vector<sim::Nanos> sends;
    for (const Frame& f : rx.frames) {
        if (f.number == 1) sends.push_back(f.at);
    }
    ASSERT_EQ(sends.size(), 10u);
    const sim::Nanos frameTime = 1029 * sim::SimWorld::ByteTime(115200);
    for (std::size_t i = 1; i < sends.size(); ++i) {
        // The frame, the NAK, 500 ms of silence, the 30 ms discard: never sooner, and not much later.
        const sim::Nanos gap = sends[i] - sends[i - 1];
        EXPECT_GE(gap, frameTime + sim::Ms(530));
        EXPECT_LE(gap, frameTime + sim::Ms(560));
    }
    EXPECT_EQ(UploadChunks(), std::vector<std::uint32_t>{});
    EXPECT_EQ(progressText.find("Sent OK"), std::string::npos);
}

TEST_F(SenderTest, NakedBlocksAreSentAgainUntilAccepted) {
    TestReceiver rx(Options([](ReceiverOptions& o) {
        o.nakBlock = 2;
        o.nakTimes = 9;
    }));
    Start(rx);
    const auto image = Pattern(3000);
    WriteFirmware(image);
    ASSERT_EQ(Upload(), 0);
    EXPECT_EQ(rx.CountFrames(2), 10);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rx.data.begin()));
}

TEST_F(SenderTest, WaitsForAReceiverThatErasesItsFlashBeforeItsNextStartCharacter) {
    // The start character after the header and after EOT comes 10.5 s after the ACK: a wait of 10 s would
    // give up on every such bootloader.
    TestReceiver rx(Options([](ReceiverOptions& o) { o.restartDelay = sim::Ms(10'500); }));
    Start(rx);
    const auto image = Pattern(3000);
    WriteFirmware(image);
    ASSERT_EQ(Upload(), 0);
    EXPECT_TRUE(rx.complete);
    ASSERT_GE(rx.data.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rx.data.begin()));
    EXPECT_GT(world.Now(), sim::Ms(21'000));
}

// A port that takes at most 200 bytes a write, as an adapter with a small buffer does: the sender listens
// between the parts of a frame.
class SmallWritesPort final : public ymodem::SerialPort {
public:
    static constexpr int kMaxWrite = 200;
    int Open(const std::string& portName) override { return port_.Open(portName); }
    int Configure(std::uint32_t baudRate) override { return port_.Configure(baudRate); }
    int Write(const void* data, int count, std::uint32_t budgetMs) override {
        return port_.Write(data, std::min(count, kMaxWrite), budgetMs);
    }
    int Read(void* buffer, int count, std::uint32_t budgetMs) override {
        return port_.Read(buffer, count, budgetMs);
    }
    void Close() override { port_.Close(); }

private:
    ymodem::DeviceSerialPort port_;
};

TEST_F(SenderTest, AnswersInTheMiddleOfAFrameAreHeardWhileItIsWritten) {
    constexpr std::size_t kFrame = 3 + 1024 + 2;
    constexpr std::size_t kAnswerAt = 100;  // within the first write
    struct Case {
        const char* name;
        std::string answer;            // sent when byte 100 of a send arrives...
        bool everySend;                // ...of every send, or of the first only
        int result;                    // of SendBlock
        std::vector<bool> wholeSends;  // per send of the block: whether all of it went out
    };
    const Case cases[] = {
        // An ACK is no reason to stop: the frame goes on, and its reply comes at its end.
        {"ACK", "\x06", false, 1024, {true}},
        // A NAK stops the frame at once; after the quiet wait it goes again, whole.
        {"NAK", "\x15", false, 1024, {false, true}},
        // CAN CAN: the first stops the frame, the second, read by the quiet wait, ends the transfer.
        {"CAN CAN", "\x18\x18", false, ymodem::ErrCancelled, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimWorld localWorld;
        sim::ScriptedFarEnd rx;
        rx.SendAt(sim::Ms(1), "C");
        // A send starts after a pause in the line; each whole one is ACKed.
        std::vector<std::size_t> sends;
        sim::Nanos last = 0;
        rx.onByte = [&](sim::Nanos now, std::uint8_t, sim::LineOut& out) {
            if (sends.empty() || now - last > sim::Ms(100)) sends.push_back(0);
            last = now;
            const std::size_t n = ++sends.back();
            if (n == kAnswerAt && (c.everySend || sends.size() == 1)) out.Send(c.answer);
            if (n == kFrame) out.Send("\x06");
        };
        localWorld.AddPort(kPortPath, rx);
        localWorld.Install();
        SmallWritesPort port;
        ASSERT_EQ(port.Open(kPortPath), 0);
        ASSERT_EQ(port.Configure(115200), 0);
        ymodem::YModemTx tx(port, nullptr);
        ASSERT_EQ(tx.WaitForReceiver(), 0);

        const auto block = Pattern(1024);
        EXPECT_EQ(tx.SendBlock(block.data(), 1024), c.result);
        localWorld.RunUntil(localWorld.Now() + sim::Ms(200));
        std::vector<bool> whole;
        for (const std::size_t n : sends) whole.push_back(n == kFrame);
        EXPECT_EQ(whole, c.wholeSends);
        port.Close();
        localWorld.Uninstall();
    }
}

TEST_F(SenderTest, CancelRules) {
    struct Case {
        const char* name;
        ReceiverOptions options;
        int result;
        int sendsOfBlock2;
    };
    // After a cancel or text, nothing more goes into the line: a block written into the bootloader's menu
    // presses its keys.
    const Case cases[] = {
        // CAN CAN, then silence: the second CAN, though the quiet wait reads it, is the second in a row.
        {"CAN CAN once", Options([](ReceiverOptions& o) { o.canCanBlock = 2; }), ymodem::ErrCancelled, 1},
        {"CAN CAN always", Options([](ReceiverOptions& o) {
             o.canCanBlock = 2;
             o.canCanEveryTime = true;
         }),
         ymodem::ErrCancelled, 1},
        // The receiver gave up and its bootloader's menu answers: no receiver sends text.
        {"menu text", Options([](ReceiverOptions& o) { o.menuTextBlock = 2; }), ymodem::ErrNotReceiver, 1},
        // A lone CAN is a garbled reply: the block goes again and the count starts over.
        {"single CAN", Options([](ReceiverOptions& o) { o.singleCanBlock = 2; }), 0, 2},
        {"single CAN streaming", Options([](ReceiverOptions& o) {
             o.startChar = 'G';
             o.singleCanBlock = 2;
         }),
         0, 1},
        {"CAN CAN streaming", Options([](ReceiverOptions& o) {
             o.startChar = 'G';
             o.canCanBlock = 2;
         }),
         ymodem::ErrCancelled, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimWorld localWorld;
        TestReceiver rx(c.options);
        localWorld.AddPort(kPortPath, rx);
        localWorld.Install();
        WriteFirmware(Pattern(5 * 1024));
        const int folded = ymodem::UploadFirmware(nullptr, kPortPath);
        EXPECT_EQ(folded, c.result == 0 ? 0 : 1);
        EXPECT_EQ(ymodem::LastUploadFailure().code, c.result);
        EXPECT_EQ(rx.CountFrames(2), c.sendsOfBlock2);
        // Streaming, the blocks after the cancelled one may already be on the wire when the CANs come.
        if (c.result != 0 && c.options.startChar != 'G') {
            EXPECT_EQ(rx.frames.back().number, 2);
        }
        localWorld.Uninstall();
    }
}

// A receiver whose answer is already waiting when the sender looks after writing (a USB device at full speed,
// or a sender held up by a busy machine): in streaming mode that look must not swallow the start character
// the data waits for, nor take the menu that follows the batch's end for a refusal. The port answers as the
// frames are written, with no clock at all.
TEST(StreamingOnAFastLine, TheHeadersStartCharacterReadByTheLookIsKept) {
    struct InstantReceiver final : ymodem::SerialPort {
        bool polled = false;
        int headers = 0, eots = 0;
        std::string pending;
        int Open(const std::string&) override { return 0; }
        int Configure(std::uint32_t) override { return 0; }
        int Write(const void* data, int count, std::uint32_t) override {
            const auto* b = static_cast<const std::uint8_t*>(data);
            // The file's header is answered with the start character; the batch's end with the bootloader's
            // menu, already there when the sender looks.
            if (b[0] == kStx && b[1] == 0) pending += headers++ == 0 ? "G" : "\r\n1. Download image\r\n";
            if (b[0] == kEot) pending += eots++ == 0 ? "\x15" : "\x06G";
            return count;
        }
        int Read(void* buffer, int count, std::uint32_t) override {
            if (!polled) {  // the sender first drops what was waiting; the start character comes after
                polled = true;
                pending = "G";
                return 0;
            }
            if (pending.empty() || count <= 0) return 0;
            *static_cast<char*>(buffer) = pending.front();
            pending.erase(0, 1);
            return 1;
        }
        void Close() override {}
    };
    struct Bytes final : ymodem::YModemTx::InStream {
        int left = 3000;
        int Read(std::uint8_t* buffer, int maxCount) override {
            const int n = std::min(left, maxCount);
            std::memset(buffer, 0x5A, static_cast<std::size_t>(n));
            left -= n;
            return n;
        }
    };
    InstantReceiver port;
    Bytes source;
    ymodem::YModemTx sender(port, nullptr);
    EXPECT_EQ(sender.SendBatch(3000, source), 0);
    EXPECT_FALSE(sender.waitForAck());
    EXPECT_EQ(port.headers, 2);  // the file's header and the end of the batch
}

TEST_F(SenderTest, StreamingStillWaitsForTheEotReply) {
    // A receiver that takes the blocks but never answers EOT: the sender gives up after 3 s, not at once.
    sim::ScriptedFarEnd rx;
    sim::Nanos eotAt = 0;
    rx.SendAt(sim::Ms(5), "G");
    rx.onByte = [&](sim::Nanos now, std::uint8_t, sim::LineOut& out) {
        constexpr std::size_t kHeaderFrame = 1029, kDataFrames = 3 * 133;
        if (rx.received().size() == kHeaderFrame) out.Send("G");
        if (rx.received().size() == kHeaderFrame + kDataFrames + 1) eotAt = now;
    };
    Start(rx);
    WriteFirmware(Pattern(300));
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrTimeout);
    ASSERT_NE(eotAt, 0u);
    EXPECT_GE(world.Now() - eotAt, sim::Ms(2990));
    EXPECT_LT(world.Now() - eotAt, sim::Ms(3100));
}

TEST_F(SenderTest, SecondAckAfterTheHeaderIsAnUnexpectedReply) {
    TestReceiver rx(Options([](ReceiverOptions& o) { o.ackTwiceAfterHeader = true; }));
    Start(rx);
    WriteFirmware(Pattern(100));
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrUnexpectedReply);
    EXPECT_EQ(rx.frames.size(), 1u);  // the header only
}

TEST_F(SenderTest, SilentReceiverTimesOutAfterThirtySeconds) {
    sim::ScriptedFarEnd rx;
    Start(rx);
    WriteFirmware(Pattern(100));
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrTimeout);
    EXPECT_TRUE(rx.received().empty());
    EXPECT_GE(world.Now(), sim::Ms(30000));
    EXPECT_LT(world.Now(), sim::Ms(30100));
}

TEST_F(SenderTest, NothingIsSentWhenThePortOrTheFileIsUnusable) {
    sim::ScriptedFarEnd rx;
    rx.SendAt(sim::Ms(1), std::string(50, 'C'));
    Start(rx);
    WriteFirmware(Pattern(100));

    // Held by another handle.
    {
        platform::SerialError error;
        auto holder = platform::OpenSerialDevice(kPortPath, &error);
        ASSERT_TRUE(holder);
        EXPECT_EQ(Upload(), 1);
        EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrPortAccessDenied);
        EXPECT_FALSE(ymodem::LastUploadFailure().port.text.empty());
    }
    // No such port.
    EXPECT_EQ(ymodem::UploadFirmware(&page, "/dev/ttySIM9"), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrPortNotFound);
    // No file (an emptied path), and a folder in its place.
    session::g_firmwarePath.clear();
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrFileOpen);
    session::g_firmwarePath = platform::Utf16(dir_.string());
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrFileOpen);

    EXPECT_TRUE(rx.received().empty());
    EXPECT_FALSE(world.Stats(kPortPath).open);
    EXPECT_TRUE(page.Events().empty());
}

// The header announces the size measured at the start; a file that grows meanwhile sends no byte past it,
// and one that shrinks fails the transfer instead of ending it early as if whole.
TEST_F(SenderTest, SendsExactlyTheMeasuredSize) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uintmax_t sizeAfterFirstChunk;  // past what the first read may have buffered
        int result;
    };
    const Case cases[] = {{"grows", 3000, 150000, 0}, {"shrinks", 100000, 10000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestReceiver rx;
        sim::SimWorld local;
        local.AddPort(kPortPath, rx, 115200);
        local.Install();
        const auto original = Pattern(c.size);
        const auto path = WriteFirmware(original);
        page.onEvent = [&](const testing_support::PageEvent& e) {
            if (e.kind == testing_support::PageEvent::Kind::Upload && e.chunk == 1) {
                std::filesystem::resize_file(path, c.sizeAfterFirstChunk);
            }
        };
        EXPECT_EQ(ymodem::UploadFirmware(&page, kPortPath), c.result);
        page.onEvent = nullptr;
        if (c.result == 0) {
            ASSERT_GE(rx.data.size(), original.size());
            EXPECT_EQ(rx.data.size(), 3072u);  // two 1 KiB blocks and eight of 128 bytes
            EXPECT_TRUE(std::equal(original.begin(), original.end(), rx.data.begin()));
        } else {
            EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrFileRead);
        }
    }
}

// The image sent is the one checked when it was chosen: one emptied, cut or rewritten since (its time kept,
// as a copy that preserves times leaves it) is refused before its header; one rewritten while it goes ends
// before EOT, so the bootloader never takes it as whole.
TEST_F(SenderTest, SendsOnlyTheImageThatWasChecked) {
    namespace fs = std::filesystem;
    // Overwrites one byte at `offset` and puts the file's time back.
    auto rewrite = [](const fs::path& path, std::uintmax_t offset) {
        const fs::file_time_type time = fs::last_write_time(path);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.put('\x5A');
        f.close();
        fs::last_write_time(path, time);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> beforeUpload;
        std::function<void(const fs::path&)> afterFirstChunk;
        int result;
        bool headerSent;
    };
    const Case cases[] = {
        {"unchanged", nullptr, nullptr, 0, true},
        {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }, nullptr, ymodem::ErrImageChanged,
         false},
        {"cut to half", [](const fs::path& p) { fs::resize_file(p, 50'000); }, nullptr,
         ymodem::ErrImageChanged, false},
        {"rewritten, time kept", [&](const fs::path& p) { rewrite(p, 12'345); }, nullptr,
         ymodem::ErrImageChanged, false},
        {"rewritten while sent", nullptr, [&](const fs::path& p) { rewrite(p, 90'000); },
         ymodem::ErrImageChanged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimWorld localWorld;
        TestReceiver rx;
        localWorld.AddPort(kPortPath, rx);
        localWorld.Install();
        const auto path = WriteFirmware(Pattern(100'000));
        ASSERT_EQ(ymodem::CheckImage(platform::WidePath(path.native())).problem, "");
        if (c.beforeUpload) c.beforeUpload(path);
        page.onEvent = [&](const PageEvent& e) {
            if (e.kind == PageEvent::Kind::Upload && e.chunk == 1 && c.afterFirstChunk)
                c.afterFirstChunk(path);
        };
        EXPECT_EQ(ymodem::UploadFirmware(&page, kPortPath), c.result == 0 ? 0 : 1);
        page.onEvent = nullptr;
        EXPECT_EQ(ymodem::LastUploadFailure().code, c.result);
        EXPECT_EQ(!rx.frames.empty(), c.headerSent);
        EXPECT_EQ(rx.complete, c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(std::count_if(rx.frames.begin(), rx.frames.end(),
                                    [](const Frame& f) { return f.kind == kEot; }),
                      0);
        }
        localWorld.Uninstall();
    }
}

// What the sender would refuse is named before the tracker is touched, with what to do about it.
TEST_F(SenderTest, ImagesTheSenderWouldRefuseAreNamedUpFront) {
    const auto good = WriteFirmware(Pattern(10));
    EXPECT_EQ(ymodem::FirmwareImageProblem(platform::WidePath(good.native())), "");

    const auto empty = WriteFirmware({}, "empty.dfu");
    const auto huge = WriteFirmware({}, "huge.dfu");
    std::filesystem::resize_file(huge, 0x8000'0000ULL);  // sparse: no disk space used
    const auto fifo = dir_ / "pipe.dfu";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // with no writer: opening it must not wait
    // A path the header block cannot hold: the file system takes it, the header's 1 KiB does not.
    std::filesystem::path deep = dir_;
    for (int i = 0; i < 5; ++i) deep /= std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const auto longPath = deep / "image.dfu";
    std::ofstream(longPath) << "firmware";

    struct Case {
        std::filesystem::path path;
        const char* says;
    };
    const Case cases[] = {
        {dir_ / "missing.dfu", "нет: проверьте путь"},
        {dir_, "— папка"},
        {fifo, "— не обычный файл"},
        {empty, "пуст (0 байт)"},
        {huge, "2 ГиБ"},
        {longPath, "слишком длинный для заголовочного блока"},
    };
    for (const Case& c : cases) {
        const std::string problem = ymodem::FirmwareImageProblem(platform::WidePath(c.path.native()));
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.path << ": " << problem;
    }
    if (::geteuid() != 0) {  // root reads any file
        std::filesystem::permissions(good, std::filesystem::perms::none);
        EXPECT_NE(
            ymodem::FirmwareImageProblem(platform::WidePath(good.native())).find("не удаётся прочитать"),
            std::string::npos);
    }
}

TEST_F(SenderTest, FilesOf2GiBAreRefusedBeforeAnythingIsSent) {
    sim::ScriptedFarEnd rx;
    rx.SendAt(sim::Ms(1), std::string(50, 'C'));
    Start(rx);
    const auto path = WriteFirmware({});
    std::filesystem::resize_file(path, 0x8000'0000ULL);  // sparse: no disk space used
    EXPECT_EQ(Upload(), 1);
    EXPECT_EQ(ymodem::LastUploadFailure().code, ymodem::ErrFileTooLarge);
    EXPECT_TRUE(rx.received().empty());
}

TEST_F(SenderTest, ProgressTextGoesThroughTheSink) {
    TestReceiver rx;
    Start(rx);
    const auto path = WriteFirmware(Pattern(1500));
    ASSERT_EQ(Upload(), 0);
    const std::string expected = "Sending " + path.string() + "...\n" +
                                 "       0 bytes of 1500 -   0%\r"
                                 "    1024 bytes of 1500 -  68%\r"
                                 "    1500 bytes of 1500 - 100%\r"
                                 "\nSent OK\n";
    EXPECT_EQ(progressText, expected);
}

}  // namespace
