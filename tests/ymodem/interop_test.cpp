// The sender against lrzsz's rb, the reference YModem receiver, through a pseudo-terminal in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/progress_text.h"
#include "platform/text.h"
#include "session/session.h"
#include "tests/support/pty.h"
#include "ymodem/upload.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs rb in `folder` reading the terminal `tty` and writing to `out`; the pid, or -1.
pid_t StartRb(const std::string& tty, int out, const fs::path& folder, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // -U: our header carries the full path, which rb's restricted mode refuses.
    char rb[] = "rb", ymodem[] = "--ymodem", unrestrict[] = "-U", verbose[] = "-vv";
    char* argv[] = {rb, ymodem, unrestrict, verbose, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "rb", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Carries bytes from `a` to `b` and from `c` to `d` until stopped. rb reads a terminal of its own and writes
// to a pipe: on exit it flushes its terminal both ways, which on a pseudo-terminal would also throw away its
// last ACK before the relay (or the sender) had read it. A real line sends what was written first.
class Relay {
public:
    Relay(int a, int b, int c, int d) : thread_([=, this] { Run(a, b, c, d); }) {}
    ~Relay() {
        stop_ = true;
        thread_.join();
    }

private:
    void Run(int a, int b, int c, int d) {
        char buf[4096];
        while (!stop_) {
            pollfd fds[2] = {{a, POLLIN, 0}, {c, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n == 0 && i == 1) c = -1;  // rb has ended: poll no longer looks at its pipe
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(i == 0 ? b : d, buf + done, static_cast<std::size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The exit status of `pid`, or -1 when it did not end within `timeout` (it is then killed).
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(RbInterop, ImagesArriveWhole) {
    // Upper case in the source folder: the header carries the path in lower case, which names a different
    // folder here, so rb cannot write over our source.
    const fs::path base = fs::temp_directory_path() / ("QK950-Interop-" + std::to_string(::getpid()));
    const fs::path source = base / "Src";
    std::string lowered = source.string();
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const fs::path target = lowered;
    fs::create_directories(source);
    fs::create_directories(target);
    platform::SetProgressTextSink([](std::string_view) {});

    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1500},
                                   std::size_t{300 * 1024 + 5}}) {
        SCOPED_TRACE(size);
        std::vector<char> image(size);
        for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 31 + i / 1024) & 0xFF);
        // Bytes rb would mistake for the end of the data if they were the last: make the tail 0x1A too.
        if (size > 3) image[size - 1] = 0x1A;
        const fs::path file = source / ("Fw" + std::to_string(size) + ".DFU");
        std::ofstream(file, std::ios::binary).write(image.data(), static_cast<std::streamsize>(size));
        const fs::path received = target / ("fw" + std::to_string(size) + ".dfu");
        fs::remove(received);

        testing_support::Pty ours, theirs;
        ASSERT_GE(ours.masterFd(), 0);
        ASSERT_GE(theirs.masterFd(), 0);
        int rbOut[2];
        ASSERT_EQ(::pipe2(rbOut, O_CLOEXEC), 0);
        Relay relay(ours.masterFd(), theirs.masterFd(), rbOut[0], ours.masterFd());
        session::g_firmwarePath = platform::Utf16(file.string());
        const auto start = std::chrono::steady_clock::now();
        int result = -1;
        // The sender listens first, so rb's first start character is not lost to the port's initial purge.
        std::thread sender([&] { result = ymodem::UploadFirmware(nullptr, ours.slavePath()); });
        std::this_thread::sleep_for(100ms);
        const pid_t rb = StartRb(theirs.slavePath(), rbOut[1], target, base / "rb.log");
        ::close(rbOut[1]);
        sender.join();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_GT(rb, 0);
        EXPECT_EQ(result, 0) << "code " << ymodem::LastUploadFailure().code;
        const std::vector<char> log = ReadAll(base / "rb.log");
        EXPECT_EQ(WaitFor(rb, 10s), 0) << std::string(log.begin(), log.end());
        EXPECT_EQ(ReadAll(received), image);
        ::close(rbOut[0]);
        std::printf("%zu bytes: %.2f s\n", size, took);
    }
    platform::SetProgressTextSink({});
    session::g_firmwarePath.clear();
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::remove_all(target, ec);
}

}  // namespace
