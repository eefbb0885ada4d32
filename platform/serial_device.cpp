#include "platform/serial_device.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<SerialBackend*> g_backend{nullptr};
}  // namespace

void InstallSerialBackend(SerialBackend* backend) { g_backend.store(backend, std::memory_order_release); }

SerialBackend& CurrentSerialBackend() {
    SerialBackend* b = g_backend.load(std::memory_order_acquire);
    return b != nullptr ? *b : SystemSerialBackend();
}

}  // namespace platform
