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
    std::int64_t a = 0;    // range low, position, upload wParam, box flags, outcome
    std::int64_t b = 0;    // range high, upload lParam
    std::u16string text;   // box text
    std::string cause;     // the box's cause line, when the worker gave one
    std::uint64_t at = 0;  // when it happened, from RecordingPage::now (e.g. a SimWorld's Now())
};

class RecordingPage : public session::PageLink {
public:
    // What ErrorBox returns (IDOK by default).
    int boxAnswer = session::IDOK;
    // Called for each event after it is recorded (for example to stop a world or check state at that moment).
    std::function<void(const PageEvent&)> onEvent;
    // Where the time of an event comes from; by default none (0).
    std::function<std::uint64_t()> now;

    void SetProgressRange(std::int32_t low, std::int32_t high) override {
        Add(Make(PageEvent::Kind::Range, low, high));
    }
    void SetProgressPos(std::int32_t pos) override { Add(Make(PageEvent::Kind::Pos, pos)); }
    void UploadProgress(std::uint32_t wParam, std::uint32_t lParam) override {
        Add(Make(PageEvent::Kind::Upload, wParam, lParam));
    }
    int ErrorBoxBecause(std::u16string_view text, unsigned flags, const std::string& cause) override {
        PageEvent e = Make(PageEvent::Kind::Box, flags);
        e.text = text;
        e.cause = cause;
        Add(e);
        return boxAnswer;
    }
    int ErrorBox(std::u16string_view text, unsigned flags) override {
        PageEvent e = Make(PageEvent::Kind::Box, flags);
        e.text = text;
        Add(e);
        return boxAnswer;
    }
    void EndPage(int outcome) override { Add(Make(PageEvent::Kind::End, outcome)); }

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
        for (const PageEvent& e : EventsOf(PageEvent::Kind::End)) out.push_back(static_cast<int>(e.a));
        return out;
    }
    // The box texts shown, in order, as UTF-8.
    std::vector<std::string> Boxes() const;

private:
    static PageEvent Make(PageEvent::Kind kind, std::int64_t a, std::int64_t b = 0) {
        PageEvent e;
        e.kind = kind;
        e.a = a;
        e.b = b;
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
