// The built-in texts, the layouts and the language catalogs agree, and catalogs are read safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A built-in text as the program holds it, and where it stands.
struct SourceText {
    std::string text;
    std::string where;
};

bool IsRussian(std::string_view text) {
    return text.find('\xd0') != std::string_view::npos || text.find('\xd1') != std::string_view::npos;
}

// The Russian string literals of a C++ file, adjacent literals joined as the compiler joins them; comments
// and character literals are passed over.
std::vector<SourceText> RussianLiterals(const std::filesystem::path& file) {
    const std::string code = ReadFile(file.string());
    std::vector<SourceText> found;
    std::string text;
    int line = 1, startLine = 0;
    bool open = false;  // a literal ended and another may join it
    auto finish = [&] {
        if (open && IsRussian(text))
            found.push_back({text, file.filename().string() + ":" + std::to_string(startLine)});
        open = false;
        text.clear();
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\n') ++line;
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            while (i < code.size() && code[i] != '\n') ++i;
            ++line;
            continue;
        }
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            for (i += 2; i + 1 < code.size() && !(code[i] == '*' && code[i + 1] == '/'); ++i)
                line += code[i] == '\n';
            ++i;
            continue;
        }
        if (c == '\'') {
            for (++i; i < code.size() && code[i] != '\''; ++i) i += code[i] == '\\';
            finish();
            continue;
        }
        if (c == '"') {
            if (!open) startLine = line;
            for (++i; i < code.size() && code[i] != '"'; ++i) {
                if (code[i] != '\\') {
                    text += code[i];
                    continue;
                }
                const char e = code[++i];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            open = true;
            continue;
        }
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') finish();
    }
    finish();
    return found;
}

// Every Russian text the program may show: the literals of the sources and the layouts' labels. The layers
// below the front ends say their causes and refusals through the catalogs too; only the simulated tracker's
// folder is left out, as the technician never reads it.
std::vector<SourceText> ShownSourceTexts() {
    namespace fs = std::filesystem;
    std::vector<SourceText> texts;
    for (const char* folder : {"app", "device", "ymodem", "settings", "session", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(Env("QK_SOURCE_DIR") + "/" + folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            for (SourceText& t : RussianLiterals(entry.path())) texts.push_back(std::move(t));
        }
    }
    const std::string xrc = ReadFile(Env("QK_SOURCE_DIR") + "/res/pages.xrc");
    for (std::size_t at = xrc.find("<label>"); at != std::string::npos; at = xrc.find("<label>", at + 1)) {
        const std::size_t end = xrc.find("</label>", at);
        std::string label = xrc.substr(at + 7, end - at - 7);
        for (std::size_t n = label.find("\\n"); n != std::string::npos; n = label.find("\\n", n + 1))
            label.replace(n, 2, "\n");
        if (IsRussian(label)) texts.push_back({label, "pages.xrc"});
    }
    return texts;
}

// Each built-in text must have its entry in every shipped catalog. A new text shows up here by itself.
TEST(Texts, EveryRussianTextInTheSourcesHasAnEntryInEachCatalog) {
    const std::vector<SourceText> texts = ShownSourceTexts();
    ASSERT_GT(texts.size(), 20u) << "the sources' texts were not found";
    for (const char* lang : {"en", "zh_CN"}) {
        MessageCatalog catalog;
        std::string error;
        ASSERT_TRUE(catalog.Load(Env("QK_BUILD_DIR") + "/qk950-tool." + lang + ".mo", &error)) << error;
        // A plural form other than the first stands in its entry as msgid_plural.
        const std::string po = ReadFile(Env("QK_SOURCE_DIR") + "/res/" + lang + ".po");
        for (const SourceText& t : texts) {
            if (po.find("msgid_plural \"" + Escaped(t.text, true) + "\"\n") != std::string::npos) continue;
            EXPECT_NE(catalog.Translate(t.text), t.text)
                << t.where << ": \"" << t.text << "\" has no entry in res/" << lang << ".po";
        }
    }
}

// The markers %1 .. %9 of a text, in order of their numbers (a translation may move them).
std::string Markers(std::string_view text) {
    std::string found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') found += text[i + 1];
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A translation that drops, adds or renumbers a marker would show the wrong port or path, or a bare "%2",
// in that language only.
TEST(Texts, EachTranslationKeepsItsTextsMarkers) {
    for (const char* lang : {"en", "zh_CN"}) {
        MessageCatalog catalog;
        std::string error;
        ASSERT_TRUE(catalog.Load(Env("QK_BUILD_DIR") + "/qk950-tool." + lang + ".mo", &error)) << error;
        for (const SourceText& t : ShownSourceTexts()) {
            EXPECT_EQ(Markers(catalog.Translate(t.text)), Markers(t.text))
                << lang << ", " << t.where << ": \"" << t.text << "\"";
        }
    }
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

    // Every truncation of a real catalog is refused with a reason and leaves nothing behind, unless it cut
    // no text (only the final zero byte): then the texts are whole. None reads outside the bytes (ASan).
    for (std::size_t n = 0; n < good.size(); n += 7) {
        MessageCatalog partial;
        error.clear();
        if (partial.Parse(std::string_view(good).substr(0, n), &error)) {
            EXPECT_GE(n + 1, good.size()) << n;
            EXPECT_EQ(partial.Translate(texts::kExit), "Exit") << n;
        } else {
            EXPECT_FALSE(error.empty()) << n;
            EXPECT_TRUE(partial.Empty()) << n;
        }
    }
    std::string lying = good;
    lying[8] = '\xff';  // a count far beyond the file
    lying[9] = '\xff';
    EXPECT_FALSE(catalog.Parse(lying, &error));
    EXPECT_TRUE(catalog.Empty());
    EXPECT_FALSE(catalog.Parse("<?xml version=\"1.0\"?>", &error));
    EXPECT_FALSE(catalog.Load("/nonexistent/qk950-tool.mo", &error));
}

// A catalog made to cost work: many entries pointing into one long text, or simply too big. Each is refused
// with why, before any entry is copied.
TEST(Catalog, CraftedCatalogsAreRefusedWithWhy) {
    auto le32 = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    };
    // `count` entries, every original and translation the same `textBytes` long text.
    auto crafted = [&](std::uint32_t count, std::uint32_t textBytes) {
        std::string mo;
        const std::uint32_t origTable = 28, transTable = 28 + count * 8, text = 28 + count * 16;
        for (std::uint32_t v : {0x950412deu, 0u, count, origTable, transTable, 0u, 0u}) le32(mo, v);
        for (int table = 0; table < 2; ++table) {
            for (std::uint32_t i = 0; i < count; ++i) {
                le32(mo, textBytes);
                le32(mo, text);
            }
        }
        mo.append(textBytes, 'x');
        mo.push_back('\0');
        return mo;
    };
    struct Case {
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        {crafted(1000, 16u << 20), "larger than"},  // the 16 MB catalog of the report
        {crafted(4000, 200000), "overlap"},         // within the size, but 800 MB of texts to copy
        {crafted(20000, 8), "texts, more than"},    // more entries than any catalog of ours
    };
    for (const Case& c : cases) {
        MessageCatalog catalog;
        std::string error;
        EXPECT_FALSE(catalog.Parse(c.bytes, &error)) << c.why;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_TRUE(catalog.Empty());
    }
    // The language file is checked as it is read, so the windows (which parse it with the toolkit) never get
    // one of these either.
    const std::string path = testing::TempDir() + "/qk950-crafted.mo";
    std::ofstream(path, std::ios::binary) << crafted(4000, 200000);
    std::string bytes, error;
    EXPECT_FALSE(ReadLanguageFile(path, &bytes, &error));
    EXPECT_NE(error.find("qk950-crafted.mo"), std::string::npos) << error;
    std::remove(path.c_str());
}

}  // namespace
