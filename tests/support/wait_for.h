// Waiting in real time for what another thread or process does: on the condition itself, never for a fixed
// while, so a loaded machine (a sanitizer, a parallel run) only makes the wait longer, not the test wrong.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// True as soon as `cond` holds; false once `limit` has passed without it.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
