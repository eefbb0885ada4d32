// The sender against the tracker model's receiver, in each of its modes and with its faults.
#include <gtest/gtest.h>

#include "sim/tracker_model.h"
#include "tests/ymodem/transfer_fixture.h"
#include "ymodem/upload.h"

namespace {

using namespace ymodem_test;

// Adds nothing to TransferFixture; the cases below use its port path, its Pattern and its
// WriteFirmware, which writes the image UploadFirmware sends.
class ModelTransferTest : public TransferFixture {};

TEST_F(ModelTransferTest, ImagesArriveWholeOrFailAsTheFaultsSay) {
    struct Case {
        const char* name;
        char start;
        std::size_t size;
        // Applied to a default TrackerFaults before the model is built; the no-op lambdas leave
        // the model's receiver well behaved.
        void (*fault)(sim::TrackerFaults&);
        // The code LastUploadFailure must report afterwards; 0 also means UploadFirmware must
        // return 0, and any other code means it returns 1.
        int code;
    };
    const Case cases[] = {
        {"C", 'C', 300 * 1024 + 5, [](sim::TrackerFaults&) {}, 0},
        {"G", 'G', 1500, [](sim::TrackerFaults&) {}, 0},
        {"NAK", static_cast<char>(sim::kNak), 1500, [](sim::TrackerFaults&) {}, 0},
        {"empty", 'C', 0, [](sim::TrackerFaults&) {}, 0},
        {"noise", 'C', 1024, [](sim::TrackerFaults& f) { f.noiseBeforeStart = true; }, 0},
        {"NAK 3 times", 'C', 3000,
         [](sim::TrackerFaults& f) {
             // Three NAKs of block 2 are expected to stay within the sender's retries, so this
             // case still succeeds.
             f.nakBlock = 2;
             f.nakTimes = 3;
         },
         0},
        {"NAK always", 'C', 3000,
         [](sim::TrackerFaults& f) {
             f.nakBlock = 2;
             // -1 NAKs block 2 every time, so the sender must give up with ErrRetriesExhausted.
             f.nakTimes = -1;
         },
         ymodem::ErrRetriesExhausted},
        {"ACK twice", 'C', 100, [](sim::TrackerFaults& f) { f.ackTwiceAfterHeader = true; },
         ymodem::ErrUnexpectedReply},
        {"single CAN", 'C', 3000, [](sim::TrackerFaults& f) { f.singleCanAfterBlock = 1; }, 0},
        // Blocks 1 and 2 taken, then CAN CAN: nothing more is written, so no byte of a block reaches the
        // menu that follows the cancel (its "2" would restart the tracker on half-written flash).
        {"CAN CAN after block 3", 'C', 20000, [](sim::TrackerFaults& f) { f.canCanAfterBlock = 3; },
         ymodem::ErrCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::TrackerConfig config;
        config.startInBootloader = true;
        config.startChar = c.start;
        c.fault(config.faults);
        sim::TrackerModel model(config);
        sim::SimWorld localWorld;
        localWorld.AddPort(kPortPath, model);
        localWorld.Install();
        // Lets 300 ms of simulated time pass before the menu choice is written.
        localWorld.RunUntil(sim::Ms(300));
        {
            platform::SerialError error;
            // Opened in its own scope so this line is closed again before UploadFirmware opens the
            // same path for the transfer.
            auto line = platform::OpenSerialDevice(kPortPath, &error);
            ASSERT_TRUE(line);
            line->Write("1", 1);
            line->Drain();
        }
        const std::vector<std::uint8_t> image = Pattern(c.size);
        WriteFirmware(image);
        EXPECT_EQ(ymodem::UploadFirmware(nullptr, kPortPath), c.code == 0 ? 0 : 1);
        EXPECT_EQ(ymodem::LastUploadFailure().code, c.code);
        // Runs 3 s more of simulated time so whatever the sender left on the line reaches the
        // model before its summary is read; no case, cancels included, may restart the tracker.
        localWorld.RunUntil(localWorld.Now() + sim::Ms(3000));
        EXPECT_EQ(model.summary().restarts, 0);
        if (c.code == ymodem::ErrCancelled) {
            // Blocks 1 and 2 are acknowledged at 1024 bytes each before block 3 draws CAN CAN: 2 ×
            // 1024 = 2048.
            EXPECT_EQ(ymodem::LastUploadReceipt().acknowledged, 2048u);
            EXPECT_EQ(model.state(), sim::TrackerModel::State::BootloaderMenu);
            EXPECT_NE(ymodem::UploadFailureCause().find("загрузчик трекера прервал передачу"),
                      std::string::npos);
        }
        if (c.code == 0) {
            ASSERT_FALSE(model.summary().images.empty());
            const sim::ReceivedImage& got = model.summary().images.back();
            EXPECT_TRUE(got.complete);
            // The header's size field is the decimal byte count, e.g. "1500", or "0" for the empty
            // image.
            EXPECT_EQ(got.headerSizeField, std::to_string(c.size));
            EXPECT_EQ(got.data, image);
        }
        // Removed at the end of each case, so the next case installs a world of its own.
        localWorld.Uninstall();
    }
}

}  // namespace
