// The tracker's summary as JSON, for qk950-sim's --summary and the end-to-end checks that read it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim/tracker_model.h"

namespace sim {
namespace {

void JsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

// Appends `items` as a JSON array, with `each` writing each element. Commas go only between
// elements, so an empty vector gives "[]".
template <typename T, typename F>
void JsonList(std::string& out, const std::vector<T>& items, F each) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        each(items[i]);
    }
    out.push_back(']');
}

}  // namespace

// Builds the summary as a JSON object with one top-level key per line. Times are whole
// milliseconds, truncated by integer division, so 1.9 ms becomes 1.
std::string TrackerModel::SummaryJson() const {
    const TrackerSummary& s = summary();
    std::string j = "{\n  \"commands\": ";
    JsonList(j, s.commands, [&](const std::string& c) { JsonString(j, c); });
    j += ",\n  \"restoreLines\": ";
    JsonList(j, s.restoreLines, [&](const std::string& c) { JsonString(j, c); });
    j += ",\n  \"restoreLinesAdopted\": " + std::to_string(s.restoreLinesAdopted);
    j += ",\n  \"settingsNow\": ";
    JsonList(j, SettingsNow(), [&](const std::string& c) { JsonString(j, c); });
    j += ",\n  \"restoreLineTimesMs\": ";
    JsonList(j, s.restoreLineTimes, [&](Nanos t) { j += std::to_string(t / kNanosPerMs); });
    j += ",\n  \"images\": ";
    JsonList(j, s.images, [&](const ReceivedImage& im) {
        j += "{\"headerPath\": ";
        JsonString(j, im.headerPath);
        j += ", \"headerSizeField\": ";
        JsonString(j, im.headerSizeField);
        j += ", \"announcedSize\": " + std::to_string(im.announcedSize);
        j += ", \"size\": " + std::to_string(im.data.size());
        j += ", \"sha256\": ";
        JsonString(j, im.sha256);
        j += ", \"blockSizes\": ";
        JsonList(j, im.blockSizes, [&](int b) { j += std::to_string(b); });
        j += ", \"blockTimesMs\": ";
        JsonList(j, im.blockTimes, [&](Nanos t) { j += std::to_string(t / kNanosPerMs); });
        j += std::string(", \"complete\": ") + (im.complete ? "true" : "false");
        j += ", \"mode\": ";
        JsonString(
            j, im.mode == static_cast<char>(kNak) ? std::string_view("NAK") : std::string_view(&im.mode, 1));
        j += "}";
    });
    j += ",\n  \"listings\": " + std::to_string(s.listings);
    j += ",\n  \"bootloaderEntries\": " + std::to_string(s.bootloaderEntries);
    j += ",\n  \"restarts\": " + std::to_string(s.restarts);
    j += ",\n  \"keyOnes\": " + std::to_string(s.keyOnes);
    j += "\n}\n";
    return j;
}

}  // namespace sim
