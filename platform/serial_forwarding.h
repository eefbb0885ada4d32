// A serial device that passes every call on to another: the base of a wrapper that watches the line (the
// support log's tap) or changes one call (a test's short writes), which then overrides only that call. A
// call added to SerialDevice is forwarded here once, not in every wrapper.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/serial_device.h"

namespace platform {

class ForwardingSerialDevice : public SerialDevice {
public:
    explicit ForwardingSerialDevice(std::unique_ptr<SerialDevice> inner) : inner_(std::move(inner)) {}

    bool Configure(const LineSettings& settings, SerialError* error) override {
        return inner_->Configure(settings, error);
    }
    long Write(const void* data, std::size_t count) override { return inner_->Write(data, count); }
    long Read(void* buffer, std::size_t count) override { return inner_->Read(buffer, count); }
    long BytesWaiting() override { return inner_->BytesWaiting(); }
    bool Purge(bool output, bool input) override { return inner_->Purge(output, input); }
    bool Drain() override { return inner_->Drain(); }
    SerialError LastError() const override { return inner_->LastError(); }

protected:
    SerialDevice& Inner() { return *inner_; }

private:
    std::unique_ptr<SerialDevice> inner_;
};

}  // namespace platform
