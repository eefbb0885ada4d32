// The main window's answer to the system's device-change notifications on Windows: plugging in one adapter
// brings several "device nodes changed" notifications, and the port list is rebuilt on every second one.
#pragma once

namespace app {

class DeviceChangeCounter {
public:
    // Counts one "device nodes changed" notification; true when the port list is due to be rebuilt.
    bool Notify() {
        if (++count_ < kPerRebuild) return false;
        count_ = 0;
        return true;
    }

private:
    static constexpr int kPerRebuild = 2;
    int count_ = 0;  // lives as long as the window; only a rebuild sets it back
};

}  // namespace app
