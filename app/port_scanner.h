// The port list built away from the window's thread: asking the system for its devices can take a while,
// and after a device change the list waits for a just-plugged adapter to settle. The window stays drawn and
// answers meanwhile; it is handed each finished list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/port_list.h"

namespace app {

struct PortScan {
    std::optional<std::vector<PortEntry>> ports;  // nothing when the device list could not be read
    std::string lastUsed;                         // the port remembered from the last run
};

class PortScanner {
public:
    using Enumerate = std::function<PortScan()>;
    // `done` is called on the scanner's own thread with each finished scan; it must hand the result to the
    // window's thread itself. A scan is started at once.
    PortScanner(Enumerate enumerate, std::function<void(PortScan)> done);
    // Waits for a scan under way to end; a pending settle is cut short, and its scan is not made.
    ~PortScanner();
    PortScanner(const PortScanner&) = delete;
    PortScanner& operator=(const PortScanner&) = delete;

    // Scans again after `settle`. Requests that come while one waits or runs are folded into one more scan,
    // whose settle starts from the latest request, so a burst of device changes gives one list at its end.
    void Request(std::chrono::milliseconds settle);

private:
    void Run();

    Enumerate enumerate_;
    std::function<void(PortScan)> done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = true;  // guarded by mutex_; the first scan is due at once
    std::chrono::steady_clock::time_point due_ = std::chrono::steady_clock::now();  // guarded by mutex_
    bool stopping_ = false;                                                         // guarded by mutex_
    std::thread thread_;  // last: it starts once everything it reads is in place
};

// The scan the windows make: the system's ports and the port remembered from the last run.
PortScan ScanPorts();

}  // namespace app
