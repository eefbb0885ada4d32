/*
 * Boxes converts each recorded box event's UTF-16 text to UTF-8, keeping the order it was recorded
 * in.
 */
#include "tests/support/recording_page.h"

#include "platform/text.h"

namespace testing_support {

std::vector<std::string> RecordingPage::Boxes() const {
    std::vector<std::string> out;
    for (const PageEvent& e : EventsOf(PageEvent::Kind::Box)) out.push_back(platform::Utf8(e.text));
    return out;
}

}  // namespace testing_support
