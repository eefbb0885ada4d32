// An open file that closes itself: every file the program opens by path is held in one, so no way out of a
// function (an early return, an exception) leaves a descriptor behind.
#pragma once

#include <cstddef>
#include <cstdio>
#include <utility>

namespace platform {

class File {
public:
    File() = default;
    explicit File(int descriptor) : fd_(descriptor) {}
    File(File&& other) noexcept : fd_(other.Release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    explicit operator bool() const { return fd_ >= 0; }
    // The system's descriptor, still owned here.
    int Descriptor() const { return fd_; }
    // Hands the descriptor over; this no longer closes it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes now. false with errno when the system reports that written data may not have reached the file
    // (a full disk on a network share, say): a writer must look, a reader may ignore it.
    bool Close();

    // Up to `count` bytes, without failing on an interrupted call: 0 at the end, -1 with errno on failure.
    long Read(void* buffer, std::size_t count);
    // All of `count` bytes, or false with errno.
    bool WriteAll(const void* data, std::size_t count);
    // A stdio stream that owns the descriptor from now on (this is left empty either way); null with errno,
    // the descriptor closed, on failure.
    std::FILE* IntoStream(const char* mode);

private:
    int fd_ = -1;
};

}  // namespace platform
