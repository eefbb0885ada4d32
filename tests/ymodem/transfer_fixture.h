// A simulated world with one port, a firmware file in a private folder and a recording page, for the sender's
// and the upload step's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/progress_text.h"
#include "platform/text.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "tests/support/recording_page.h"

namespace ymodem_test {

inline constexpr const char* kPortPath = "/dev/ttySIM0";

// Bytes 0..255 repeating with a twist, so a shifted or reordered block shows.
inline std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return v;
}

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qk950-ymodem-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        platform::SetProgressTextSink([this](std::string_view t) { progressText.append(t); });
        page.now = [this] { return world.Now(); };
    }
    void TearDown() override {
        platform::SetProgressTextSink({});
        session::g_firmwarePath.clear();
        session::g_selectedPort.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Attaches the far end and makes the world the process clock and serial backend.
    void Start(sim::FarEnd& farEnd, std::uint32_t baud = 115200) {
        world.AddPort(kPortPath, farEnd, baud);
        world.Install();
        session::g_selectedPort = platform::Utf16(kPortPath);
    }

    // Writes the firmware file and makes it the one to send.
    std::filesystem::path WriteFirmware(const std::vector<std::uint8_t>& bytes,
                                        const std::string& name = "Image.DFU") {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        session::g_firmwarePath = platform::Utf16(path.string());
        return path;
    }

    sim::SimWorld world;
    testing_support::RecordingPage page;
    std::string progressText;
    std::filesystem::path dir_;
};

}  // namespace ymodem_test
