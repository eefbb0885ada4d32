// What a 40-second failure of the device link steps costs the machine: EnterBootloader and RestartDevice
// against a port that does not exist, on the real clock. Prints wall and CPU time of each; EnterBootloader
// pauses a few milliseconds between failed opens, RestartDevice sleeps 100 ms between tries.
//
//   device_retry_bench [--contend]
//
// --contend pins the process to one processor and runs a counting thread beside the step, then alone for as
// long, and prints how much of its work it got done while the step ran: the share the step left to other
// work.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "bench/bench_support.h"
#include "device/bootloader_entry.h"
#include "device/restart.h"
#include "session/session.h"

namespace {

using bench::CpuSeconds;

// Counts as fast as it can until told to stop; returns the count.
std::uint64_t CountUntil(const std::atomic<bool>& stop) {
    std::uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) ++n;
    return n;
}

// Runs `step`, with a counting thread beside it when `contend`. Returns the counter's total (0 without one).
std::uint64_t Measure(const char* name, const std::function<int()>& step, bool contend) {
    std::atomic<bool> stop{false};
    std::uint64_t counted = 0;
    std::thread counter;
    if (contend) counter = std::thread([&] { counted = CountUntil(stop); });
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const int result = step();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    stop = true;
    if (counter.joinable()) counter.join();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("%-16s result %d  wall %6.2f s  cpu %6.2f s  (%5.1f%% of one processor%s)\n", name, result,
                wall, cpu, 100.0 * cpu / wall, contend ? ", counting thread included" : "");
    if (contend)
        std::printf("%-16s counting thread beside the step: %llu\n", "",
                    static_cast<unsigned long long>(counted));
    return counted;
}

}  // namespace

int main(int argc, char** argv) {
    const bool contend = argc > 1 && std::strcmp(argv[1], "--contend") == 0;
    if (contend) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
    }
    session::g_selectedPort = u"/dev/qk950-bench-no-such-port";

    const std::uint64_t besideEntry = Measure("EnterBootloader", device::EnterBootloader, contend);
    const std::uint64_t besideRestart = Measure("RestartDevice", device::RestartDevice, contend);

    if (contend) {
        // The same counting for as long as the entry step took, with nothing else on the processor.
        std::atomic<bool> stop{false};
        std::uint64_t alone = 0;
        std::thread counter([&] { alone = CountUntil(stop); });
        std::this_thread::sleep_for(std::chrono::seconds(41));
        stop = true;
        counter.join();
        std::printf("counting thread alone for 41 s: %llu\n", static_cast<unsigned long long>(alone));
        std::printf("share left to other work: beside EnterBootloader %.1f%%, beside RestartDevice %.1f%%\n",
                    100.0 * static_cast<double>(besideEntry) / static_cast<double>(alone),
                    100.0 * static_cast<double>(besideRestart) / static_cast<double>(alone));
    }
    return 0;
}
