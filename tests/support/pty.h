// A pseudo-terminal pair for tests that need a real terminal device: the code under test opens the slave by
// path; the test plays the other end on the master.
#pragma once

#include <chrono>
#include <string>

namespace testing_support {

class Pty {
public:
    Pty();  // fails the current test (and leaves masterFd() < 0) when no pseudo-terminal can be had
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slave_; }

    // Writes all of `bytes` to the master (so they arrive at the slave).
    void Write(const std::string& bytes);
    // Reads what reaches the master within `timeout`, returning early once `want` bytes are there.
    std::string Read(std::chrono::milliseconds timeout, std::size_t want = static_cast<std::size_t>(-1));
    // How many bytes written to the master have reached the slave and wait to be read there (the kernel
    // moves them over on its own time).
    int QueuedAtSlave() const;
    // Closes the master: the slave sees a hang-up.
    void CloseMaster();

private:
    int master_ = -1;
    int holder_ = -1;  // keeps the slave side alive, so that writes to the master are buffered before an open
    std::string slave_;
};

}  // namespace testing_support
