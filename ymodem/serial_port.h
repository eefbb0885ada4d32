// The serial port the firmware transfer talks through: open by name, set the line, and reads and writes that
// poll in 10 ms steps up to a time budget. The protocol code sees only this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace ymodem {

// Result codes of the port (negative); the sender's own codes share this space.
inline constexpr int ErrPortFailed = -100;
inline constexpr int ErrPortNotFound = -101;
inline constexpr int ErrPortAccessDenied = -102;
inline constexpr int ErrPortBadSettings = -103;
inline constexpr int ErrPortWrite = -104;
inline constexpr int ErrPortRead = -105;
// Whether `code` is one of the port's codes above (its LastError() then says what the system said).
constexpr bool IsPortError(int code) {
    switch (code) {
        case ErrPortFailed:
        case ErrPortNotFound:
        case ErrPortAccessDenied:
        case ErrPortBadSettings:
        case ErrPortWrite:
        case ErrPortRead:
            return true;
        default:
            return false;
    }
}

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // 0, or ErrPortNotFound / ErrPortAccessDenied / ErrPortFailed.
    virtual int Open(const std::string& portName) = 0;
    // 8N1 at `baudRate`, both queues emptied. 0, or ErrPortBadSettings / ErrPortFailed.
    virtual int Configure(std::uint32_t baudRate) = 0;
    // The byte count of the first call that moved any (possibly fewer than `count`), 0 when `budgetMs` ran
    // out with nothing moved, or ErrPortWrite / ErrPortRead.
    virtual int Write(const void* data, int count, std::uint32_t budgetMs) = 0;
    virtual int Read(void* buffer, int count, std::uint32_t budgetMs) = 0;
    // Closing a closed port does nothing.
    virtual void Close() = 0;
};

// SerialPort on the platform's serial device, so the same code runs on a real port and on the simulated line.
class DeviceSerialPort final : public SerialPort {
public:
    // Granularity of the polling loop: the longest a byte that arrives during a wait goes unnoticed.
    static constexpr std::uint32_t kPollStepMs = 10;

    DeviceSerialPort() = default;
    ~DeviceSerialPort() override { Close(); }
    DeviceSerialPort(const DeviceSerialPort&) = delete;
    DeviceSerialPort& operator=(const DeviceSerialPort&) = delete;

    int Open(const std::string& portName) override;
    int Configure(std::uint32_t baudRate) override;
    int Write(const void* data, int count, std::uint32_t budgetMs) override;
    int Read(void* buffer, int count, std::uint32_t budgetMs) override;
    void Close() override { device_.reset(); }

    bool IsOpen() const { return device_ != nullptr; }
    // Why the last failed call failed, with the OS error text, for the console's message.
    platform::SerialError LastError() const { return lastError_; }

private:
    template <typename Call>
    int Poll(Call call, int failCode, std::uint32_t budgetMs);

    std::unique_ptr<platform::SerialDevice> device_;
    platform::SerialError lastError_;
};

}  // namespace ymodem
