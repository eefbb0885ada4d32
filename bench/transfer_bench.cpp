// Firmware transfer speed: 256 KiB at 115200 baud in 'C' mode against the tracker model, on the simulated
// clock, beside the floors the protocol allows; then, given the path of qk950-sim, the same in real time on a
// pseudo-terminal, with the CPU time this process used.
//
//   transfer_bench [path/to/qk950-sim]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/progress_text.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "session/session.h"
#include "sim/sim_world.h"
#include "sim/tracker_model.h"
#include "ymodem/upload.h"

extern char** environ;

namespace {

using bench::CpuSeconds;

constexpr std::size_t kImageSize = 256 * 1024;
constexpr std::uint32_t kBaud = 115200;
constexpr double kBytesPerSecond = kBaud / 10.0;
constexpr double kFrame1K = 1029;  // STX, number, complement, 1024 bytes, CRC

// Puts the model's bootloader into receive mode ("1"), as the bootloader entry step leaves it.
void StartReceiver(const std::string& port) {
    platform::SerialError error;
    auto line = platform::OpenSerialDevice(port, &error);
    if (!line) return;
    line->Configure({kBaud, 0, 100}, &error);
    line->Write("1", 1);
    line->Drain();
}

void Simulated(const std::filesystem::path& file) {
    sim::TrackerConfig config;
    config.startInBootloader = true;
    sim::TrackerModel model(config);
    sim::SimWorld world;
    world.AddPort("/dev/ttySIM0", model, kBaud);
    world.Install();
    world.RunUntil(sim::Ms(500));
    StartReceiver("/dev/ttySIM0");
    session::g_firmwarePath = platform::Utf16(file.string());

    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const int result = ymodem::UploadFirmware(nullptr, "/dev/ttySIM0");
    const sim::Nanos end = world.Now();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    world.Uninstall();

    // From the header's first byte leaving us (the start character's wait is the receiver's, not ours).
    const sim::Nanos byteTime = sim::SimWorld::ByteTime(kBaud);
    const auto& record = model.record();
    sim::Nanos headerAt = 0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i].byte == 0x02) {
            headerAt = record[i].at - byteTime;
            break;
        }
    }
    const double taken = sim::ToMs(end - headerAt) / 1000.0;
    const double blocks = kImageSize / 1024 + 2;     // data, header, end of batch
    const double wireBytes = blocks * kFrame1K + 2;  // two EOTs
    const double wire = wireBytes / kBytesPerSecond;
    // Every block: the 30 ms discard, then the frame and its ACK, seen at the next 10 ms poll. EOT: discard,
    // NAK seen at a poll, 500 ms of quiet, discard, ACK seen at a poll.
    const double ackMs = 1000.0 / kBytesPerSecond;
    const double frameMs = kFrame1K * 1000.0 / kBytesPerSecond;
    const double perBlock = 30 + std::ceil((frameMs + ackMs) / 10) * 10;
    const double eot = 30 + 10 + 500 + 30 + 10;
    const double protocol = (blocks * perBlock + eot) / 1000.0;
    const auto images = model.summary().images;
    const bool whole = !images.empty() && images.back().complete && images.back().data.size() == kImageSize;

    std::printf("simulated clock, 256 KiB, 'C' mode, %u baud, against the tracker model\n", kBaud);
    std::printf("  result                 %s (%d)\n",
                result == 0 && whole ? "sent, image complete" : "FAILED", result);
    std::printf("  time taken             %8.3f s (header to end of batch)\n", taken);
    std::printf("  wire floor             %8.3f s (%.0f frame bytes at %.0f bytes/s)\n", wire, wireBytes,
                kBytesPerSecond);
    std::printf(
        "  protocol floor         %8.3f s (wire + 30 ms discard per block + 10 ms polling + EOT quiet "
        "wait)\n",
        protocol);
    std::printf("  over protocol floor    %+7.2f %%\n", (taken / protocol - 1) * 100);
    std::printf("  over wire floor        %+7.2f %%\n", (taken / wire - 1) * 100);
    std::printf("  host time              %8.3f s wall, %.3f s CPU\n", wall, cpu);
}

void RealTime(const std::string& simPath, const std::filesystem::path& file) {
    const std::string link =
        (std::filesystem::temp_directory_path() / ("qk950-bench-" + std::to_string(::getpid()))).string();
    std::string baud = std::to_string(kBaud);
    std::vector<std::string> args = {simPath, "--baud", baud, "--start-in-bootloader", "--link", link};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, simPath.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::printf("real time: cannot start %s\n", simPath.c_str());
        return;
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StartReceiver(link);
    session::g_firmwarePath = platform::Utf16(file.string());
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const int result = ymodem::UploadFirmware(nullptr, link);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("real time, qk950-sim --baud %u on a pseudo-terminal\n", kBaud);
    std::printf("  result                 %s (code %d)\n", result == 0 ? "sent" : "FAILED",
                ymodem::LastUploadFailure().code);
    std::printf("  time taken             %8.3f s (including the receiver's first start character, ~1 s)\n",
                wall);
    std::printf("  CPU time               %8.3f s (%.1f %% of the wall time)\n", cpu, cpu / wall * 100);
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetProgressTextSink([](std::string_view) {});
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qk950-bench-" + std::to_string(::getpid()) + ".dfu");
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < kImageSize; ++i) out.put(static_cast<char>((i * 13 + i / 251) & 0xFF));
    }
    Simulated(file);
    if (argc > 1) RealTime(argv[1], file);
    std::filesystem::remove(file);
    return 0;
}
