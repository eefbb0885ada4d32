// A message is translated whole and filled after: parts go where the translation puts them, and nothing a
// part brings in (a path with "%1" in it) is taken for a marker.
#include "platform/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Words, PartsFillTheirMarkersOnly) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
        const char* filled;
    };
    const Case cases[] = {
        {"%1 на %2", {"ответа нет", "/dev/ttyUSB0"}, "ответа нет на /dev/ttyUSB0"},
        {"%2: %1", {"a", "b"}, "b: a"},
        {"%1 и снова %1", {"x"}, "x и снова x"},
        {"%1 %3", {"a"}, "a %3"},                // a marker with no part stays
        {"%1", {"/tmp/%2 50%"}, "/tmp/%2 50%"},  // a part is not read for markers
        {"100% и %", {}, "100% и %"},            // a percent sign that marks nothing
        {"%0 %10", {"a", "b"}, "%0 a0"},         // one digit, 1 to 9
    };
    for (const Case& c : cases) EXPECT_EQ(platform::Fill(c.text, c.parts), c.filled) << c.text;
}

TEST(Words, TheInstalledLanguageIsUsedBeforeTheParts) {
    EXPECT_EQ(platform::Say("%1: не удаётся открыть", {"COM5"}), "COM5: не удаётся открыть");
    platform::InstallTranslator([](std::string_view text) {
        return text == "%1 на %2" ? std::string("on %2, %1") : std::string(text);
    });
    EXPECT_EQ(platform::Say("%1 на %2", {"no answer", "COM5"}), "on COM5, no answer");
    EXPECT_EQ(platform::Say("нет в каталоге %1", {"%2"}), "нет в каталоге %2");
    platform::InstallTranslator(nullptr);
    EXPECT_EQ(platform::Say("%1 на %2", {"a", "b"}), "a на b");
}

}  // namespace
