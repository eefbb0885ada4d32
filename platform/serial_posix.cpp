// The termios backend: real serial adapters and pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/words.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

SerialError MakeError(SerialError::Kind kind, int osError, const std::string& path, const std::string& what) {
    return MakeSerialError(kind, osError, osError != 0 ? std::strerror(osError) : "", path, what);
}

SerialError::Kind KindForOpenErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENAMETOOLONG:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
            return SerialError::Kind::NotFound;
        case EBUSY:
        case EWOULDBLOCK:
            return SerialError::Kind::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return SerialError::Kind::Permission;
        case EISDIR:
        case ENOTTY:
            return SerialError::Kind::NotSerial;
        default:
            return SerialError::Kind::Other;
    }
}

// termios's constant for each of kLineRates, in the same order.
constexpr speed_t kLineSpeeds[] = {B1200,  B2400,   B4800,   B9600,   B19200, B38400,
                                   B57600, B115200, B230400, B460800, B921600};
static_assert(std::size(kLineSpeeds) == std::size(kLineRates));

speed_t SpeedFor(std::uint32_t baud, bool* ok) {
    for (std::size_t i = 0; i < std::size(kLineRates); ++i) {
        if (kLineRates[i] == baud) {
            *ok = true;
            return kLineSpeeds[i];
        }
    }
    *ok = false;
    return B0;
}

// The terminal devices with fixed numbers that are never a serial line: /dev/tty (5,0), /dev/console (5,1)
// and the pseudo-terminal multiplexer /dev/ptmx (5,2, also at /dev/pts/ptmx).
constexpr unsigned kTtyAuxMajor = 5;
bool IsTerminalAlias(dev_t device) { return major(device) == kTtyAuxMajor && minor(device) <= 2; }

// Pseudo-terminal slaves (the simulated tracker's lines) have majors 136 to 143.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
bool IsPseudoTerminal(dev_t device) {
    return major(device) >= kPtySlaveFirstMajor && major(device) <= kPtySlaveLastMajor;
}
// The 8250 family's ports (ttyS) have major 4. Their line status register tells when the last bit has left.
// USB adapters answer the same request too (ftdi_sio does), but from status packets the adapter may never
// send with the transmitter-empty bit set (an emulated FT232 does not): there the bit is no answer, and
// tcdrain, which waits for the driver's own queue, is.
constexpr unsigned kUartMajor = 4;
bool HasUartStatus(dev_t device) { return major(device) == kUartMajor; }

std::string AliasName(dev_t device) {
    switch (minor(device)) {
        case 0:
            return Say("терминал, в котором работает эта программа (/dev/tty)");
        case 1:
            return Say("системная консоль");
        default:
            return Say("мультиплексор псевдотерминалов (ptmx)");
    }
}

// The baud rate of a speed constant; 0 for one not in our table.
std::uint32_t BaudOf(speed_t speed) {
    for (std::size_t i = 0; i < std::size(kLineSpeeds); ++i) {
        if (kLineSpeeds[i] == speed) return kLineRates[i];
    }
    return 0;
}

// Raw input and output at whatever speed the line has; *baudRate is that speed (the slowest common one when
// it is not ours to know, so that a drain's bound errs long).
bool MakeRaw(int fd, std::uint32_t* baudRate) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    const std::uint32_t baud = BaudOf(::cfgetospeed(&tio));
    *baudRate = baud != 0 ? baud : 1200;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CRTSCTS | HUPCL);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Milliseconds left until `deadline`, for poll(); never negative.
int MillisLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The descriptors of the lines open now, so that a process ending in the middle of a step (a confirmed
// close ends it at once, without destructors) still lets go of the exclusive flag. Lock-free: the end may
// come from any thread while a worker opens or closes a line.
constexpr std::size_t kOpenLineSlots = 8;
// Each slot holds a descriptor plus one, so that the zero every slot starts with means "empty".
std::array<std::atomic<int>, kOpenLineSlots> g_openLines{};

void RememberOpenLine(int fd) {
    for (auto& slot : g_openLines) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, fd + 1)) return;
    }
}

void ForgetOpenLine(int fd) {
    for (auto& slot : g_openLines) {
        int mine = fd + 1;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

class TermiosDevice final : public SerialDevice {
public:
    TermiosDevice(int fd, std::string path, std::uint32_t baudRate, dev_t device)
        : fd_(fd),
          path_(std::move(path)),
          pseudoTerminal_(IsPseudoTerminal(device)),
          uartStatus_(HasUartStatus(device)) {
        settings_.baudRate = baudRate;
        RememberOpenLine(fd_);
    }
    ~TermiosDevice() override {
        ForgetOpenLine(fd_);
        // Nothing is put back: the settings found at the open were a fresh port's (cooked, echoing, 9600),
        // and a line left so echoes the tracker's own menu back to it during the next open, where a menu
        // digit is a key. Left raw at the tracker's speed, the line is right for our next step at once; other
        // programs set their own settings when they open it.
        // Our last bytes leave at the speed they were written for; what cannot leave is thrown away, so the
        // close does not sit out the driver's closing wait (30 s by default) on a line that does not send.
        if (!Drain()) ::tcflush(fd_, TCOFLUSH);
        // The exclusive flag outlives our descriptor on a pseudo-terminal whose far end stays open; left set,
        // an ordinary user's next open of the port fails with EBUSY until the far end closes.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    TermiosDevice(const TermiosDevice&) = delete;
    TermiosDevice& operator=(const TermiosDevice&) = delete;

    bool Configure(const LineSettings& s, SerialError* error) override {
        // The bytes still queued were meant for the speed in force now.
        if (!Drain()) {
            if (error != nullptr) *error = last_;
            return false;
        }
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0)
            return Fail(SerialError::Kind::Other, errno, Say("не удаётся прочитать настройки линии"), error);
        bool known = false;
        const speed_t speed = SpeedFor(s.baudRate, &known);
        if (!known) {
            return Fail(SerialError::Kind::BadSettings, EINVAL,
                        Say("скорость %1 бод не поддерживается", {std::to_string(s.baudRate)}), error);
        }
        ::cfmakeraw(&tio);  // 8 data bits, no parity, no translation, no echo, breaks read as zero bytes
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | HUPCL);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        // VMIN 1 with O_NONBLOCK: an empty queue reads as EAGAIN, so read()==0 can only mean a hang-up.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
            return Fail(SerialError::Kind::BadSettings, errno, Say("скорость отвергнута драйвером"), error);
        }
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            return Fail(errno == EINVAL ? SerialError::Kind::BadSettings : SerialError::Kind::Other, errno,
                        Say("не удаётся применить настройки линии"), error);
        }
        // DTR and RTS held off. Pseudo-terminals have no modem lines and answer ENOTTY or EINVAL.
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd_, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
            return Fail(SerialError::Kind::Other, errno, Say("не удаётся снять DTR и RTS"), error);
        }
        settings_ = s;
        return true;
    }

    long Write(const void* data, std::size_t count) override {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t done = 0;
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(settings_.writeTimeoutMs);
        while (done < count) {
            const ssize_t n = ::write(fd_, p + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return FailIo(errno, Say("запись не удалась"));
            if (settings_.writeTimeoutMs == 0) break;
            const int left = MillisLeft(deadline);
            if (left == 0) break;
            pollfd pfd{fd_, POLLOUT, 0};
            const int r = ::poll(&pfd, 1, left);
            if (r < 0 && errno != EINTR) return FailIo(errno, Say("ожидание порта не удалось"));
            if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return FailIo(EIO, Say("порт отключился"));
        }
        return static_cast<long>(done);
    }

    long Read(void* buffer, std::size_t count) override {
        if (count == 0) return 0;
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(settings_.readTimeoutMs);
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, count);
            if (n > 0) return static_cast<long>(n);
            if (n == 0) return FailIo(EIO, Say("порт отключился"));
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return FailIo(errno, Say("чтение не удалось"));
            const int left = MillisLeft(deadline);
            if (left == 0) return 0;
            pollfd pfd{fd_, POLLIN, 0};
            const int r = ::poll(&pfd, 1, left);
            if (r < 0 && errno != EINTR) return FailIo(errno, Say("ожидание порта не удалось"));
            if (r > 0 && (pfd.revents & POLLIN) == 0) return FailIo(EIO, Say("порт отключился"));
        }
    }

    long BytesWaiting() override {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) == 0 &&
            (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return FailIo(EIO, Say("порт отключился"));
        }
        int waiting = 0;
        if (::ioctl(fd_, TIOCINQ, &waiting) != 0)
            return FailIo(errno, Say("не удаётся узнать, сколько байтов ждёт чтения"));
        return waiting;
    }

    bool Purge(bool output, bool input) override {
        // A pseudo-terminal has no transmit queue of ours: what we wrote is already on its way to the far
        // end, and TCOFLUSH throws away the part the far end has not been handed yet (a closing block written
        // just before the port was closed and opened again).
        if (output && !pseudoTerminal_) {
            if (!Drain()) return false;
            if (::tcflush(fd_, TCOFLUSH) != 0)
                return FailIo(errno, Say("не удаётся очистить выходную очередь")) == 0;
        }
        if (input && ::tcflush(fd_, TCIFLUSH) != 0)
            return FailIo(errno, Say("не удаётся очистить входную очередь")) == 0;
        return true;
    }

    bool Drain() override {
        long left = 0;
        switch (WaitForOutputToLeave([this] { return OutputQueued(); }, settings_.baudRate, &left)) {
            case DrainOutcome::Failed:
                return false;
            case DrainOutcome::Stuck:
                last_ =
                    MakeError(SerialError::Kind::Other, 0, path_, StuckDrainText(left, settings_.baudRate));
                return false;
            case DrainOutcome::Drained:
                break;
        }
        return TransmitterEmpty();
    }

    SerialError LastError() const override { return last_; }

private:
    bool Fail(SerialError::Kind kind, int err, const std::string& what, SerialError* error) {
        last_ = MakeError(kind, err, path_, what);
        if (error != nullptr) *error = last_;
        return false;
    }
    // Our bytes the driver still holds (TIOCOUTQ). A pseudo-terminal hands them on at once and says 0.
    long OutputQueued() {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
            return FailIo(errno, Say("не удаётся узнать, сколько байтов в выходной очереди"));
        return queued;
    }

    // The driver's queue is empty; the UART's own FIFO and shift register may still hold a few bytes. The
    // 8250 family's ports answer for those (TIOCSERGETLSR), polled within one margin; other drivers wait for
    // their transmitter themselves in tcdrain, with nothing left in their queue.
    bool TransmitterEmpty() {
        unsigned int lsr = 0;
        if (!uartStatus_)
            return ::tcdrain(fd_) == 0 ||
                   FailIo(errno, Say("не удаётся дождаться, пока выходная очередь уйдёт")) == 0;
        if (::ioctl(fd_, TIOCSERGETLSR, &lsr) != 0) {
            if (errno == ENOTTY || errno == EINVAL)
                return ::tcdrain(fd_) == 0 ||
                       FailIo(errno, Say("не удаётся дождаться, пока выходная очередь уйдёт")) == 0;
            return FailIo(errno, Say("не удаётся прочитать состояние линии")) == 0;
        }
        const Tick start = GetTickCount();
        while ((lsr & TIOCSER_TEMT) == 0) {
            if (Elapsed(start, GetTickCount()) >= kDrainMarginMs) {
                last_ = MakeError(SerialError::Kind::Other, 0, path_, StuckDrainText(1, settings_.baudRate));
                return false;
            }
            Sleep(1);
            if (::ioctl(fd_, TIOCSERGETLSR, &lsr) != 0)
                return FailIo(errno, Say("не удаётся прочитать состояние линии")) == 0;
        }
        return true;
    }

    long FailIo(int err, const std::string& what) {
        last_ = MakeError(SerialError::Kind::Other, err, path_, what);
        return -1;
    }

    int fd_;
    std::string path_;
    bool pseudoTerminal_;
    bool uartStatus_;
    LineSettings settings_;
    SerialError last_;
};

class Termios final : public SerialBackend {
public:
    std::unique_ptr<SerialDevice> Open(const std::string& path, SerialError* error) override {
        SerialError local;
        SerialError& e = error != nullptr ? *error : local;
        // Look before opening: opening something that is not a terminal may have side effects of its own.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            e = MakeError(KindForOpenErrno(errno), errno, path, Say("не удаётся открыть порт"));
            return nullptr;
        }
        if (!S_ISCHR(st.st_mode)) {
            e = MakeError(SerialError::Kind::NotSerial, 0, path, Say("не последовательное устройство"));
            return nullptr;
        }
        // Opening the multiplexer would make a new pseudo-terminal; /dev/tty is whatever terminal we run in.
        if (IsTerminalAlias(st.st_rdev)) {
            e = MakeError(SerialError::Kind::NotSerial, 0, path,
                          Say("не последовательная линия, а %1", {AliasName(st.st_rdev)}));
            return nullptr;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            e = MakeError(KindForOpenErrno(errno), errno, path, Say("не удаётся открыть порт"));
            return nullptr;
        }
        if (::isatty(fd) == 0) {
            ::close(fd);
            e = MakeError(SerialError::Kind::NotSerial, 0, path, Say("не последовательное устройство"));
            return nullptr;
        }
        // Our own terminal under another name (/dev/pts/N, /proc/self/fd/0, a symbolic link): the tracker's
        // bytes would go to the technician's screen. TIOCGSID answers only for the caller's controlling
        // terminal.
        pid_t session = 0;
        if (::ioctl(fd, TIOCGSID, &session) == 0) {
            ::close(fd);
            e = MakeError(SerialError::Kind::NotSerial, 0, path,
                          Say("не последовательная линия, а терминал, в котором работает эта программа"));
            return nullptr;
        }
        // flock keeps out other well-behaved programs (and us), even as root; TIOCEXCL keeps out plain opens
        // by other users. Root ignores TIOCEXCL, which is why flock comes first.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            e = MakeError(SerialError::Kind::Busy, err == EWOULDBLOCK ? EBUSY : err, path,
                          Say("не удаётся заблокировать порт"));
            return nullptr;
        }
        ::ioctl(fd, TIOCEXCL);
        // Raw at once, before the caller gets the line: until then a port fresh from boot is cooked and
        // echoes, and the tracker's menu arriving now would go back to it as keys. What arrived before is not
        // an answer to us.
        std::uint32_t baudRate = 0;
        if (!MakeRaw(fd, &baudRate)) {
            const int err = errno;
            ::close(fd);
            e = MakeError(SerialError::Kind::Other, err, path, Say("не удаётся применить настройки линии"));
            return nullptr;
        }
        ::tcflush(fd, TCIFLUSH);
        e = SerialError{};
        return std::make_unique<TermiosDevice>(fd, path, baudRate, st.st_rdev);
    }
};

}  // namespace

void ReleaseOpenLinesForExit() {
    for (auto& slot : g_openLines) {
        const int held = slot.exchange(0);
        if (held > 0) ::ioctl(held - 1, TIOCNXCL);
    }
}

SerialBackend& SystemSerialBackend() {
    static Termios backend;
    return backend;
}

std::string DevicePathForPort(const std::string& portName) {
    if (portName.find('/') != std::string::npos) return portName;
    return "/dev/" + portName;
}

}  // namespace platform
