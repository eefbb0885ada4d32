#include "ymodem/serial_port.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/words.h"
#include "session/session.h"

namespace ymodem {
namespace {

platform::SerialError NoPortError() {
    return {platform::SerialError::Kind::Other, 0, platform::Say("порт не открыт")};
}

}  // namespace

int DeviceSerialPort::Open(const std::string& portName) {
    Close();
    // No length limit of ours: the device line and the up-front check take every path the system takes, and
    // so does this.
    if (portName.empty()) {
        lastError_ = {platform::SerialError::Kind::NotFound, 0, platform::Say("имя порта не задано")};
        return ErrPortNotFound;
    }
    platform::SerialError error;
    device_ = platform::OpenSerialDevice(platform::DevicePathForPort(portName), &error);
    if (device_) return 0;
    lastError_ = error;
    switch (error.kind) {
        case platform::SerialError::Kind::NotFound:
            return ErrPortNotFound;
        case platform::SerialError::Kind::Busy:
            return ErrPortAccessDenied;
        default:
            return ErrPortFailed;
    }
}

int DeviceSerialPort::Configure(std::uint32_t baudRate) {
    if (!device_) {
        lastError_ = NoPortError();
        return ErrPortFailed;
    }
    // Let what we wrote before leave, then start from empty queues both ways.
    if (!device_->Drain() || !device_->Purge(true, true)) {
        lastError_ = device_->LastError();
        return ErrPortFailed;
    }
    platform::LineSettings settings;
    settings.baudRate = baudRate;
    // Never wait inside a call: all waiting is the polling loop's, on the process clock.
    settings.readTimeoutMs = 0;
    settings.writeTimeoutMs = 0;
    settings.setControl = false;
    platform::SerialError error;
    if (!device_->Configure(settings, &error)) {
        lastError_ = error;
        return error.kind == platform::SerialError::Kind::BadSettings ? ErrPortBadSettings : ErrPortFailed;
    }
    if (!device_->Purge(true, true)) {
        lastError_ = device_->LastError();
        return ErrPortFailed;
    }
    return 0;
}

template <typename Call>
int DeviceSerialPort::Poll(Call call, int failCode, std::uint32_t budgetMs) {
    if (!device_) {
        lastError_ = NoPortError();
        return failCode;
    }
    // Each look falls on its own mark, a step after the previous mark rather than a step after the previous
    // wake-up: a sleep that overruns (they all do, a little) does not push every later look back with it.
    // The sleep to a mark is rounded up to whole milliseconds, so no wait ends before its mark.
    const std::uint64_t start = platform::MicrosecondCount();
    std::uint32_t mark = 0;
    for (;;) {
        const long n = call();
        if (n < 0) {
            lastError_ = device_->LastError();
            return failCode;
        }
        if (n > 0) return static_cast<int>(n);
        if (mark >= budgetMs) return 0;
        mark = std::min(mark + kPollStepMs, budgetMs);
        const std::uint64_t elapsedUs = platform::MicrosecondCount() - start;
        const std::uint64_t markUs = std::uint64_t{mark} * 1000;
        if (elapsedUs < markUs)
            platform::Sleep(static_cast<std::uint32_t>((markUs - elapsedUs + 999) / 1000));
    }
}

int DeviceSerialPort::Write(const void* data, int count, std::uint32_t budgetMs) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    return Poll([&] { return device_->Write(data, n); }, ErrPortWrite, budgetMs);
}

int DeviceSerialPort::Read(void* buffer, int count, std::uint32_t budgetMs) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    return Poll([&] { return device_->Read(buffer, n); }, ErrPortRead, budgetMs);
}

}  // namespace ymodem
