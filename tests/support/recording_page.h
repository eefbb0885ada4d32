// A page for tests: records every call a worker makes, with the virtual time, and answers error boxes as
// told. EndPage returns at once, as if the technician had declined to close the program.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "session/page_link.h"

namespace testing_support {

struct PageEvent {
    enum class Kind { Range, Pos, Upload, Box, End };
    Kind kind = Kind::End;
    std::int64_t low = 0, high = 0;  // Range
    std::int64_t pos = 0;            // Pos
    std::uint32_t chunk = 0;         // Upload: the chunks sent so far
    std::uint64_t done = 0;          // Upload: the bytes sent so far
    std::uint64_t total = 0;         // Upload: the file's size
    unsigned flags = 0;              // Box
    int outcome = 0;                 // End
    std::u16string text;             // box text
    std::string cause;               // the box's cause line, when the worker gave one
    std::uint64_t at = 0;            // when it happened, from RecordingPage::now (e.g. a SimWorld's Now())
};

class RecordingPage : public session::PageLink {
public:
    // What ErrorBox returns (kOk by default).
    int boxAnswer = session::kOk;
    // Called for each event after it is recorded (for example to stop a world or check state at that moment).
    std::function<void(const PageEvent&)> onEvent;
    // Where the time of an event comes from; by default none (0).
    std::function<std::uint64_t()> now;

    void SetProgressRange(std::int32_t low, std::int32_t high) override {
        PageEvent e = Of(PageEvent::Kind::Range);
        e.low = low;
        e.high = high;
        Add(e);
    }
    void SetProgressPos(std::int32_t pos) override {
        PageEvent e = Of(PageEvent::Kind::Pos);
        e.pos = pos;
        Add(e);
    }
    void UploadProgress(std::uint32_t chunk, std::uint64_t done, std::uint64_t total) override {
        PageEvent e = Of(PageEvent::Kind::Upload);
        e.chunk = chunk;
        e.done = done;
        e.total = total;
        Add(e);
    }
    int ErrorBoxBecause(std::u16string_view text, unsigned flags, const std::string& cause) override {
        PageEvent e = Of(PageEvent::Kind::Box);
        e.flags = flags;
        e.text = text;
        e.cause = cause;
        Add(e);
        return boxAnswer;
    }
    int ErrorBox(std::u16string_view text, unsigned flags) override {
        return ErrorBoxBecause(text, flags, {});
    }
    void EndPage(int outcome) override {
        PageEvent e = Of(PageEvent::Kind::End);
        e.outcome = outcome;
        Add(e);
    }

    std::vector<PageEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<PageEvent> EventsOf(PageEvent::Kind kind) const {
        std::vector<PageEvent> out;
        for (const PageEvent& e : Events()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
    // The outcomes sent, in order.
    std::vector<int> Outcomes() const {
        std::vector<int> out;
        for (const PageEvent& e : EventsOf(PageEvent::Kind::End)) out.push_back(e.outcome);
        return out;
    }
    // The box texts shown, in order, as UTF-8.
    std::vector<std::string> Boxes() const;

private:
    static PageEvent Of(PageEvent::Kind kind) {
        PageEvent e;
        e.kind = kind;
        return e;
    }
    void Add(PageEvent e) {
        if (now) e.at = now();
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        if (onEvent) onEvent(e);
    }
    mutable std::mutex mutex_;
    std::vector<PageEvent> events_;
};

}  // namespace testing_support
