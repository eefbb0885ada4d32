// The built-in texts, the layouts and the language catalogs agree, and catalogs are read safely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/page_texts.h"
#include "app/translation.h"
#include "app/wizard.h"
#include "session/session.h"

namespace {

using namespace app;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    if (!v && std::string_view(name) == "QK_SOURCE_DIR") return QK_TEST_SOURCE_DIR;
    return v ? v : "";
}

// How a text stands in a .po file or an XRC label: newlines as "\n", quotes escaped for .po.
std::string Escaped(std::string_view text, bool po) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' && po)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

TEST(Texts, EveryTranslatableTextIsInTheCatalogsAndEveryCatalogTranslatesIt) {
    for (const char* lang : {"en", "zh_CN"}) {
        MessageCatalog catalog;
        std::string error;
        const std::string mo = Env("QK_BUILD_DIR") + "/qk950-tool." + lang + ".mo";
        ASSERT_TRUE(catalog.Load(mo, &error)) << error;
        for (std::string_view text : texts::TranslatableTexts()) {
            if (text == texts::kPageCaption || text == texts::kAboutMenu) continue;  // same in English
            EXPECT_NE(catalog.Translate(text), text) << lang << ": " << text;
        }
    }
    const std::string xrc = ReadFile(Env("QK_SOURCE_DIR") + "/res/pages.xrc");
    ASSERT_FALSE(xrc.empty());
    for (std::string_view text : texts::TranslatableTexts()) {
        if (text == texts::kPageCaption || text == texts::kAboutMenu || text == texts::kMainIntro) continue;
        EXPECT_NE(xrc.find(">" + Escaped(text, false) + "<"), std::string::npos) << text;
    }
    // The introduction holds double quotes, which the layout keeps as they are.
    EXPECT_NE(xrc.find(Escaped(texts::kMainIntro, false)), std::string::npos);
}

TEST(Texts, PagesShowTheirTextsAndTheFinishPageFollowsTheMode) {
    EXPECT_EQ(texts::PageText(kUploadPage), "Загрузка прошивки...");
    using texts::FinishLine;
    struct Case {
        std::int32_t mode;
        FinishLine line;
        std::string_view text;
    };
    const Case cases[] = {
        {kKeepSettings, FinishLine::General, "Прошивка загружена успешно!"},
        {kFirmwareOnly, FinishLine::FirmwareOnly, "Прошивка загружена успешно!"},
        {kRestoreSettings, FinishLine::SettingsRestored, "Настройки восстановлены успешно!"},
        {7, FinishLine::General, "Прошивка загружена успешно!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(texts::FinishLineFor(c.mode), c.line) << c.mode;
        EXPECT_EQ(texts::FinishText(c.mode), c.text) << c.mode;
    }
}

TEST(Catalog, DamagedOrForeignFilesAreRefusedWithoutHarm) {
    const std::string good = ReadFile(Env("QK_BUILD_DIR") + "/qk950-tool.en.mo");
    ASSERT_GT(good.size(), 28u);
    MessageCatalog catalog;
    std::string error;
    ASSERT_TRUE(catalog.Parse(good, &error)) << error;
    EXPECT_EQ(catalog.Translate(texts::kExit), "Exit");
    EXPECT_EQ(catalog.Translate("not in the catalog"), "not in the catalog");

    // Every truncation of a real catalog either parses or is refused; none reads outside the bytes.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        MessageCatalog partial;
        partial.Parse(std::string_view(good).substr(0, n), &error);
    }
    std::string lying = good;
    lying[8] = '\xff';  // a count far beyond the file
    lying[9] = '\xff';
    EXPECT_FALSE(catalog.Parse(lying, &error));
    EXPECT_TRUE(catalog.Empty());
    EXPECT_FALSE(catalog.Parse("<?xml version=\"1.0\"?>", &error));
    EXPECT_FALSE(catalog.Load("/nonexistent/qk950-tool.mo", &error));
}

}  // namespace
