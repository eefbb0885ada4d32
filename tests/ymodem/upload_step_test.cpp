// The upload page's worker and progress handling, on the simulated clock.
#include "ymodem/upload_step.h"

#include <gtest/gtest.h>

#include "tests/ymodem/test_receiver.h"
#include "tests/ymodem/transfer_fixture.h"

namespace {

using namespace ymodem_test;

using testing_support::PageEvent;

// Handles the upload progress message in place, as the console front end does.
class InPlacePage final : public testing_support::RecordingPage {
public:
    // Records the event first, then handles it on this same page, so the Pos events that
    // HandleUploadProgress emits land in the same recording after their Upload event.
    void UploadProgress(std::uint32_t chunk, std::uint64_t done, std::uint64_t total) override {
        RecordingPage::UploadProgress(chunk, done, total);
        ymodem::HandleUploadProgress(*this, chunk);
    }
    // Collects the pos of every Pos event in the order it arrived.
    std::vector<std::int64_t> Positions() const {
        std::vector<std::int64_t> out;
        for (const PageEvent& e : EventsOf(PageEvent::Kind::Pos)) out.push_back(e.pos);
        return out;
    }
};

class UploadStepTest : public TransferFixture {};

TEST_F(UploadStepTest, ProgressBarFollowsTheChunks) {
    struct Case {
        std::size_t size;
        std::int64_t rangeHigh;
        std::size_t messages;
    };
    // Each case lists a file size, the bar's expected top and the message count. For example, 1500
    // bytes gives two data chunks plus the empty EOT chunk, so three messages at positions 0, 1
    // and 2.
    const Case cases[] = {
        {100 * 1024, 100, 101}, {1500, 1, 3}, {1, 0, 2}, {1023, 0, 2}, {0, 0, 1},
    };
    ymodem::g_uploadStep = 77;  // left over from an earlier run: the first message starts over
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case gets a fresh world and receiver, so no clock time or port state carries over
        // from the previous transfer.
        sim::SimWorld localWorld;
        TestReceiver rx;
        localWorld.AddPort(kPortPath, rx);
        localWorld.Install();
        session::g_selectedPort = platform::Utf16(kPortPath);
        WriteFirmware(Pattern(c.size));
        InPlacePage p;

        // InitUploadPage must run before UploadThread. It measures the chosen file into
        // g_uploadSize, which the next line checks.
        ymodem::InitUploadPage();
        EXPECT_EQ(ymodem::g_uploadSize, c.size);
        // UploadThread returns 1 when the transfer succeeds and 0 when it fails.
        EXPECT_EQ(ymodem::UploadThread(p), 1);
        EXPECT_EQ(p.Outcomes(), std::vector<int>{session::kOk});
        EXPECT_TRUE(p.Boxes().empty());

        const auto ranges = p.EventsOf(PageEvent::Kind::Range);
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(ranges[0].low, 1);
        EXPECT_EQ(ranges[0].high, c.rangeHigh);
        std::vector<std::int64_t> expected(c.messages);
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i);
        EXPECT_EQ(p.Positions(), expected);
        // The world is uninstalled here so that the next case can install its own.
        localWorld.Uninstall();
    }
}

TEST_F(UploadStepTest, FailuresShowTheBoxAndCancel) {
    struct Case {
        const char* name;
        bool fileThere;
        bool portThere;
    };
    const Case cases[] = {
        {"file gone since the file page", false, true},
        {"no receiver", true, true},
        {"no port", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimWorld localWorld;
        sim::ScriptedFarEnd silent;
        if (c.portThere) localWorld.AddPort(kPortPath, silent);
        localWorld.Install();
        session::g_selectedPort = platform::Utf16(kPortPath);
        if (c.fileThere) {
            WriteFirmware(Pattern(10));
        } else {
            // This path points to a file that was never written, so the file page's choice no
            // longer exists on disk.
            session::g_firmwarePath = platform::Utf16((dir_ / "gone.dfu").string());
        }
        InPlacePage p;
        ymodem::InitUploadPage();
        EXPECT_EQ(ymodem::g_uploadSize, c.fileThere ? 10u : 0u);
        EXPECT_EQ(ymodem::UploadThread(p), 0);
        EXPECT_EQ(p.Boxes(), std::vector<std::string>{"Couldn't write flash!!"});
        ASSERT_EQ(p.EventsOf(PageEvent::Kind::Box).size(), 1u);
        EXPECT_EQ(p.EventsOf(PageEvent::Kind::Box)[0].flags, session::kIconError);
        EXPECT_EQ(p.Outcomes(), std::vector<int>{session::kCancel});
        // No byte may reach the far end in any failing case.
        EXPECT_TRUE(silent.received().empty());
        localWorld.Uninstall();
    }
}

}  // namespace
