/*
 * Runs the given enumeration on a worker thread that the constructor starts, and hands each result
 * to `done`. Request and the destructor share pending_, due_ and stopping_ with Run under mutex_,
 * and wake_ rouses Run when either one changes them.
 */
#include "app/port_scanner.h"

namespace app {

PortScanner::PortScanner(Enumerate enumerate, std::function<void(PortScan)> done)
    : enumerate_(std::move(enumerate)), done_(std::move(done)), thread_([this] { Run(); }) {}

PortScanner::~PortScanner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PortScanner::Request(std::chrono::milliseconds settle) {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
        due_ = std::chrono::steady_clock::now() + settle;
    }
    wake_.notify_all();
}

void PortScanner::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_; });
        if (stopping_) return;
        // A later request moves the time the scan is due; wait until the latest one has passed.
        while (!stopping_ && std::chrono::steady_clock::now() < due_) wake_.wait_until(lock, due_);
        if (stopping_) return;
        pending_ = false;
        // The lock is released for the scan and its callback, so Request does not block meanwhile;
        // a request made during a scan sets pending_ again, and one more scan follows.
        lock.unlock();
        PortScan scan = enumerate_();
        done_(std::move(scan));
        lock.lock();
    }
}

PortScan ScanPorts() { return {EnumeratePorts(), LastUsedPort()}; }

}  // namespace app
