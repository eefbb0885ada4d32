// The terminal wizard's parts, each without a run: the options table, the progress line at several widths,
// the closing summary after each way a run can end, the language choice and the log's byte dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "app/console/console.h"
#include "app/console/progress_line.h"
#include "app/console/run_summary.h"
#include "app/console/silence.h"
#include "app/console/support_log.h"
#include "app/console/system.h"
#include "app/language.h"
#include "app/page_texts.h"
#include "app/translation.h"
#include "app/wizard.h"
#include "platform/clock.h"
#include "tests/support/ordinary_user.h"

namespace {

using namespace app;
using namespace app::console;
namespace fs = std::filesystem;

// Every catalog lookup and language search below reads from the folder QK_BUILD_DIR names, so
// these tests expect the build to set that variable before they run.
std::string BuildDir() { return std::getenv("QK_BUILD_DIR"); }

// ---------------------------------------------------------------- options

TEST(Options, ShortAndLongFormsGiveTheSameRun) {
    // Four spellings of one command line: long options with separate values, short options with
    // the mode given as the number 1, values glued to short options, and the --opt=value form.
    // --log has no short form, so it appears as --log FILE or --log=FILE. Each spelling must parse
    // to exactly the same Options.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--port", "/dev/ttyUSB0", "--mode", "firmware-only", "--firmware",
                                      "a.dfu", "--language", "en", "--quiet", "--log", "run.log"},
             std::vector<std::string>{"-p", "/dev/ttyUSB0", "-m", "1", "-f", "a.dfu", "-l", "en", "-q",
                                      "--log", "run.log"},
             std::vector<std::string>{"-p/dev/ttyUSB0", "-m1", "-fa.dfu", "-len", "-q", "--log=run.log"},
             std::vector<std::string>{"--port=/dev/ttyUSB0", "--mode=firmware-only", "--firmware=a.dfu",
                                      "--language=en", "--quiet", "--log", "run.log"},
         }) {
        // ASSERT stops at the first spelling that is refused and prints the parser's error,
        // instead of going on to check the fields of a failed parse.
        const ParseResult r = ParseArguments(args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.action, Options::Action::Run);
        EXPECT_EQ(r.options.port, "/dev/ttyUSB0");
        // The mode is accepted either as the name firmware-only or as the number 1, and both must
        // map to kFirmwareOnly.
        EXPECT_EQ(r.options.mode, kFirmwareOnly);
        EXPECT_EQ(r.options.firmware, "a.dfu");
        EXPECT_EQ(r.options.language, "en");
        EXPECT_TRUE(r.options.quiet);
        EXPECT_EQ(r.options.log, "run.log");
    }
}

// Each case pairs a bad command line with a fragment of the message it must produce. Every refusal
// must also mention --help, so whatever the mistake, the reader is told where to look next.
TEST(Options, BadCommandLinesAreRefusedWithWhatToDo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The cases cover an option repeated in any mix of short, long and = forms, and an unknown
    // option even when it follows --help or --version. They also cover an empty or missing --log
    // value, an unknown mode, a mode that needs --firmware without it, no --port at all, a value
    // given to a flag, a cluster like -qh that is not split, --list-ports combined with another
    // option, and a lone dash.
    const Case cases[] = {
        {{"-p", "a", "-p", "b", "-m", "2"}, "--port указана дважды"},
        {{"--port=a", "-m", "2", "--port", "a"}, "--port указана дважды"},
        {{"-q", "--quiet", "-p", "a", "-m", "2"}, "--quiet указана дважды"},
        {{"--help", "--bogus"}, "Неизвестная опция «--bogus»"},
        {{"--version", "-x"}, "Неизвестная опция «-x»"},
        {{"--help", "--help"}, "--help указана дважды"},
        {{"-p", "a", "-m", "2", "--log"}, "--log: укажите файл"},
        {{"-p", "a", "-m", "2", "--log="}, "--log: укажите файл"},
        {{"-p", "a", "-m", "9"}, "Неизвестный режим «9»"},
        {{"-p", "a", "-m", "0"}, "Нет --firmware"},
        {{"-q"}, "Нет --port"},
        {{"--quiet=yes", "-p", "a", "-m", "2"}, "--quiet не принимает значения"},
        {{"-qh"}, "Неизвестная опция «-qh»"},
        {{"--list-ports", "-q"}, "--list-ports не сочетается"},
        {{"-"}, "Неизвестная опция «-»"},
    };
    for (const Case& c : cases) {
        const ParseResult r = ParseArguments(c.args);
        EXPECT_FALSE(r.ok) << c.says;
        // Only a fragment is matched, so the wording around it may change freely. When the
        // fragment is missing, the whole error is printed to show what was said instead.
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("--help"), std::string::npos) << r.error;
    }
}

// Help and version are chosen even when other valid options come with them. A line that gives only
// a language, with no port or mode, asks for the windows rather than a run.
TEST(Options, HelpAndVersionWinOverOtherGoodOptions) {
    EXPECT_EQ(ParseArguments({"-p", "a", "--help"}).options.action, Options::Action::Help);
    EXPECT_EQ(ParseArguments({"--version", "-l", "en"}).options.action, Options::Action::Version);
    EXPECT_EQ(ParseArguments({"-l", "zh_CN"}).options.action, Options::Action::Windows);
    // The usage text must name each short and long pair, the --log FILE form and the number 130.
    // Each is looked for only as plain text.
    const std::string usage = UsageText();
    for (const char* word : {"-p, --port", "-m, --mode", "-f, --firmware", "-l, --language", "-q, --quiet",
                             "--log FILE", "130"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

// ---------------------------------------------------------------- progress line

ProgressState Upload(std::int64_t done, double seconds) {
    // The upload has a known total of 96 KiB counted in bytes. Only the bytes done and the elapsed
    // time vary between tests, and the rate and time left shown on the line follow from those two.
    ProgressState s;
    s.name = "Uploading firmware";
    s.known = true;
    s.bytes = true;
    s.total = 96 * 1024;
    s.done = done;
    s.elapsedSeconds = seconds;
    s.leftWord = "left";
    return s;
}

TEST(ProgressLine, FitsEveryWidthAndKeepsWhatMattersMost) {
    const ProgressState s = Upload(48 * 1024, 4.0);  // half done in 4 s: 12 KiB/s, 4 s left
    // At 120 columns nothing needs to give way, so every piece must be present, including the
    // opening bracket of the bar.
    const std::string wide = FitProgressLine(s, 120);
    for (const char* piece :
         {"Uploading firmware", " 50%", "48.0/96.0 KiB", "0:04 left", "12.0 KiB/s", "["}) {
        EXPECT_NE(wide.find(piece), std::string::npos) << piece << " in " << wide;
    }
    // At each width down to a single column, the fitted line must stay strictly narrower than the
    // width given. For 1 column, std::max raises the bound to 2, so a line one cell wide still
    // passes (1 < 2).
    for (int columns : {120, 80, 60, 40, 30, 20, 10, 1}) {
        const std::string line = FitProgressLine(s, columns);
        EXPECT_LT(DisplayWidth(line), std::max(columns, 2)) << columns << ": " << line;
    }
    // At 40 columns the percentage must survive while the rate is dropped; this shows the order in
    // which the pieces give way.
    EXPECT_NE(FitProgressLine(s, 40).find("50%"), std::string::npos);
    EXPECT_EQ(FitProgressLine(s, 40).find("KiB/s"), std::string::npos);  // the rate goes before the time left
}

// Width counts terminal cells, not bytes. Each of these Chinese characters takes two cells, while
// each Cyrillic letter takes one, even though both kinds are several bytes in UTF-8.
TEST(ProgressLine, WideCharactersCountTwiceAndAreNeverCut) {
    ProgressState s = Upload(1024, 1.0);
    s.name = "上传固件";
    EXPECT_EQ(DisplayWidth(s.name), 8);
    EXPECT_EQ(DisplayWidth("Загрузка"), 8);
    // Five cells hold two wide characters (4 cells). A third would need 6 cells, so it is dropped
    // whole rather than cut part-way through its bytes.
    EXPECT_EQ(FitToWidth("上传固件", 5), "上传");
    for (int columns = 1; columns < 30; ++columns) {
        const std::string line = FitProgressLine(s, columns);
        EXPECT_LT(DisplayWidth(line), std::max(columns, 2)) << columns;
        // Passing the fitted line through FitToWidth again, with room to spare, must not change
        // its width, so the fitted line holds only whole characters.
        EXPECT_EQ(DisplayWidth(line), DisplayWidth(FitToWidth(line, 1000)));
    }
}

TEST(ProgressLine, PlainLinesAndCountsWithoutATotal) {
    // The plain form has no bar, rate or time left: just the name, the percentage and done/total,
    // here 96/96 KiB, which gives 100%.
    EXPECT_EQ(PlainProgressLine(Upload(96 * 1024, 8)), "Uploading firmware 100% (96.0/96.0 KiB)");
    ProgressState backup;
    backup.name = "Saving settings";
    backup.known = true;
    backup.unit = "lines";
    backup.done = 7;
    // Without a total there is no percentage, so PercentOf returns -1. The line then shows the
    // count with its unit instead.
    EXPECT_EQ(PercentOf(backup), -1);
    EXPECT_NE(FitProgressLine(backup, 80).find("7 lines"), std::string::npos);
    // 3725 s is 1 h 2 min 5 s, written as h:mm:ss, while shorter spans appear as m:ss, as in 0:04.
    EXPECT_EQ(Duration(3725), "1:02:05");
    // 1.5 × 1024 × 1024 bytes reaches the MiB unit and is shown with one decimal.
    EXPECT_EQ(Size(1.5 * 1024 * 1024), "1.5 MiB");
}

// This translator returns each text unchanged, so the summaries and notes built with it come out
// in their built-in wording.
std::string Identity(std::string_view s) { return std::string(s); }

// A count's word agrees with the count in each language: three Russian forms, two English, one Chinese; and
// the progress line takes the form of the number it stands after.
TEST(ProgressLine, CountsTakeTheirLanguagesPluralForm) {
    // The Russian catalog is never loaded. The Russian column expects the forms that an empty
    // MessageCatalog returns for these three keys.
    MessageCatalog russian, english, chinese;
    std::string error;
    ASSERT_TRUE(english.Load(BuildDir() + "/qk950-tool.en.mo", &error)) << error;
    ASSERT_TRUE(chinese.Load(BuildDir() + "/qk950-tool.zh_CN.mo", &error)) << error;
    struct Case {
        std::int64_t n;
        std::string_view ru, en;
    };
    // Russian chooses its form by the last two digits. 11, 12 and 111 take the many-form even
    // though they end in 1 or 2, while 21, 42 and 1001 follow their last digit. English uses the
    // singular only for 1, and Chinese has a single form.
    for (const Case& c : {Case{1, "строка", "line"}, Case{2, "строки", "lines"}, Case{5, "строк", "lines"},
                          Case{11, "строк", "lines"}, Case{12, "строк", "lines"}, Case{21, "строка", "lines"},
                          Case{42, "строки", "lines"}, Case{111, "строк", "lines"}, Case{0, "строк", "lines"},
                          Case{1001, "строка", "lines"}}) {
        EXPECT_EQ(russian.TranslatePlural(kUnitLineOne, kUnitLineFew, kUnitLines, c.n), c.ru) << c.n;
        EXPECT_EQ(english.TranslatePlural(kUnitLineOne, kUnitLineFew, kUnitLines, c.n), c.en) << c.n;
        EXPECT_EQ(chinese.TranslatePlural(kUnitLineOne, kUnitLineFew, kUnitLines, c.n), "行") << c.n;
    }
    ProgressState backup;
    backup.name = "Сохранение настроек";
    backup.known = true;
    backup.unit = std::string(kUnitLines);
    // unitFor lets the line fetch the word that agrees with the number it prints. The earlier test
    // without it used the fixed word in unit.
    backup.unitFor = [&](std::int64_t n) {
        return std::string(russian.TranslatePlural(kUnitLineOne, kUnitLineFew, kUnitLines, n));
    };
    backup.done = 42;
    EXPECT_NE(FitProgressLine(backup, 120).find("42 строки"), std::string::npos)
        << FitProgressLine(backup, 120);
    backup.done = 1;
    EXPECT_NE(FitProgressLine(backup, 120).find("1 строка"), std::string::npos);
    backup.done = 42;
    backup.total = 301;  // the word follows the total
    // With a total present, 42/301 takes the form for 301, which ends in 1; that is why the
    // singular appears after a count of 42.
    EXPECT_NE(PlainProgressLine(backup).find("42/301 строка"), std::string::npos)
        << PlainProgressLine(backup);
}

// ---------------------------------------------------------------- silence

struct StillClock : platform::Clock {
    platform::Tick now = 0xfffff000u;  // across the wrap of the tick count
    // Time moves only through Sleep or through direct changes to now, so the test steps the clock
    // exactly. Microseconds are derived from the millisecond tick.
    platform::Tick TickCount() override { return now; }
    std::uint64_t MicrosecondCount() override { return std::uint64_t{now} * 1000; }
    void Sleep(std::uint32_t ms) override { now += ms; }
};

// The first note after 5 s without news, then one every 10 s while it lasts; news starts the count again.
TEST(Silence, NotedAfterFiveSecondsThenEveryTenWithWhatToCheck) {
    StillClock clock;
    // While the watch is tested, platform time comes from StillClock. It is uninstalled with
    // nullptr before the text checks that follow.
    platform::InstallClock(&clock);
    SilenceWatch watch;
    watch.Start();
    std::vector<platform::Tick> notedAt;
    // The clock steps 250 ms at a time over 30 s. NoteDue turns true first at 5000 ms and then
    // every 10000 ms, giving 5000, 15000 and 25000. The tick count wraps 4096 ms after the start,
    // before the first note, so these intervals must survive the counter rolling over.
    for (platform::Tick t = 0; t <= 30000; t += 250) {
        if (watch.NoteDue()) notedAt.push_back(t);
        clock.now += 250;
    }
    EXPECT_EQ(notedAt, (std::vector<platform::Tick>{5000, 15000, 25000}));
    // News restarts the count. After 4900 ms the watch is still quiet, at 5000 ms a note is due,
    // and asking again at the same instant gives no second note.
    watch.News();
    clock.now += 4900;
    EXPECT_FALSE(watch.NoteDue());
    clock.now += 100;
    EXPECT_TRUE(watch.NoteDue());
    EXPECT_FALSE(watch.NoteDue());
    platform::InstallClock(nullptr);

    // The note must carry the page, the silent time (7.2 s shown as 0:07), the number of tries and
    // the things to check.
    const std::string ru = SilenceNote(kBootloaderPage, 7.2, 12, Identity);
    for (std::string_view part :
         {"загрузчика", "0:07", "попыток: 12", "12 ~ 24 В", "ACC", "кабель", "COM-порт"})
        EXPECT_NE(ru.find(part), std::string::npos) << part << " in " << ru;
    // With zero tries, the part that reports tries is left out entirely.
    EXPECT_EQ(SilenceNote(kBackupPage, 5, 0, Identity).find("попыток"), std::string::npos);
    MessageCatalog english;
    std::string error;
    ASSERT_TRUE(english.Load(BuildDir() + "/qk950-tool.en.mo", &error)) << error;
    // 65 s appears as 1:05. The English sentence is compared whole, so any change to the catalog's
    // wording shows up here.
    const std::string en = SilenceNote(kRestartPage, 65, 3,
                                       [&](std::string_view t) { return std::string(english.Translate(t)); });
    EXPECT_EQ(
        en,
        "Waiting for the tracker's port to come back after the restart. No answer yet (1:05, tries: 3). "
        "Check the tracker's power (12 ~ 24 V), the ACC wire on the supply's plus, the cable and the "
        "COM port.");
}

// ---------------------------------------------------------------- summary

std::string Joined(const RunRecord& r) {
    // The summary lines are joined with newlines, so each test can search a single string for the
    // fragments it expects.
    std::string all;
    for (const std::string& line : SummaryLines(r, Identity)) all += line + "\n";
    return all;
}

TEST(Summary, AfterASuccessSaysWhatWasDone) {
    RunRecord r;
    r.mode = kKeepSettings;
    r.uploaded = true;
    r.imageName = "image.dfu";
    r.imageSize = 96 * 1024;
    r.uploadSeconds = 8;
    r.linesSaved = 14;
    r.profilePath = "/home/t/.local/state/qk950-tool/back.pro";
    r.linesRestored = 14;
    r.totalSeconds = 65;
    // This is a complete keep-settings run. 96 KiB uploaded in 8 s must show 12.0 KiB per second,
    // and the summary must also show the 14 saved lines with the profile path, the 14 restored
    // lines and 1:05 for the 65 s total.
    const std::string text = Joined(r);
    for (const char* piece :
         {"image.dfu", "96.0 KiB", "0:08", "12.0 KiB", ": 14, в /home/t/.local/state/qk950-tool/back.pro",
          "восстановлено строк: 14", "1:05"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << " in\n" << text;
    }
    EXPECT_EQ(text.find("Не завершено"), std::string::npos);
}

// Each case stops a run on one page, with or without an upload done and a profile saved. The
// summary must name the step, say how the run ended and give the advice for that state.
TEST(Summary, AfterAFailureOrCancelTellsTheStateAndTheWayOn) {
    const std::string profile = "/p/back.pro";
    struct Case {
        std::int32_t mode;
        int page;
        bool uploaded;
        bool saved;
        bool profileReadable;
        RunRecord::End end;
        std::vector<std::string> says;
    };
    using End = RunRecord::End;
    // The cases move forward through a run: before the tracker was changed, waiting in its
    // bootloader, with settings saved but no new firmware, with firmware loaded but settings not
    // yet restored, and a restore whose profile cannot be read.
    const Case cases[] = {
        {kKeepSettings,
         kRestartPage,
         false,
         false,
         true,
         End::Failed,
         {"Трекер не изменён", "ту же команду"}},
        {kKeepSettings,
         kBackupPage,
         false,
         false,
         true,
         End::Cancelled,
         {"отменено", "Трекер не изменён", "ту же команду"}},
        {kFirmwareOnly,
         kBootloaderPage,
         false,
         false,
         true,
         End::Failed,
         {"прежней прошивке", "ту же команду"}},
        {kFirmwareOnly,
         kUploadPage,
         false,
         false,
         true,
         End::Cancelled,
         {"ждёт в своём загрузчике", "--mode firmware-only"}},
        {kKeepSettings,
         kUploadPage,
         false,
         true,
         true,
         End::Failed,
         {"ждёт в своём загрузчике", "--mode firmware-only",
          profile + ": после этого запустите --mode restore-settings"}},
        {kKeepSettings,
         kRestartPage,
         true,
         true,
         true,
         End::Failed,
         {"Новая прошивка загружена", profile + ": запустите --mode restore-settings"}},
        {kFirmwareOnly,
         kRestartPage,
         true,
         false,
         true,
         End::Failed,
         {"Новая прошивка загружена", "питание"}},
        {kKeepSettings,
         kRestorePage,
         true,
         true,
         true,
         End::Cancelled,
         {"не полностью", profile + ": запустите --mode restore-settings"}},
        {kRestoreSettings,
         kRestorePage,
         false,
         false,
         false,
         End::Failed,
         {profile + " нет", "--mode keep-settings"}},
    };
    for (const Case& c : cases) {
        RunRecord r;
        r.mode = c.mode;
        r.stoppedPage = c.page;
        r.end = c.end;
        r.uploaded = c.uploaded;
        // A value of -1 means no backup was made, while 3 stands for a saved profile.
        r.linesSaved = c.saved ? 3 : -1;
        r.profilePath = profile;
        r.profileReadable = c.profileReadable;
        const std::string text = Joined(r);
        SCOPED_TRACE(text);
        // The restart page before the upload only looks for the tracker, and says so.
        const std::string_view step = c.page == kRestartPage && !c.uploaded ? "«Поиск трекера»"
                                      : c.page == kRestartPage ? "«Перезапуск трекера»"
                                                               : PageName(c.page);
        // The step is searched for as whole text, so the summary must quote the page name exactly
        // as the chosen name gives it.
        EXPECT_NE(text.find(std::string(step)), std::string::npos);
        // The word for how the run ended is chosen from end alone; a failure and a cancel each
        // have their own word.
        EXPECT_NE(text.find(c.end == End::Failed ? "ошибка" : "отменено"), std::string::npos);
        for (const std::string& piece : c.says) EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
}

// A run that ends on the upload page tells the image's state as the bootloader last confirmed it: a close
// answered after the end of the batch was taken, or a cancel from the bootloader.
TEST(Summary, TheUploadAsTheBootloaderConfirmedIt) {
    const std::string profile = "/p/back.pro";
    using Upload = RunRecord::Upload;
    const struct {
        Upload upload;
        RunRecord::End end;
        std::vector<std::string> says;
        std::string never;
    } cases[] = {
        {Upload::Whole,
         RunRecord::End::Cancelled,
         {"загружена полностью", "питание", profile + ": после этого запустите --mode restore-settings"},
         "не полностью"},
        {Upload::CancelledByBootloader,
         RunRecord::End::Failed,
         {"Загрузчик трекера отменил передачу после 2.0 KiB из 19.5 KiB", "прошивка для этого трекера",
          "--mode firmware-only", profile + ": после этого запустите --mode restore-settings"},
         "загружена полностью"},
    };
    for (const auto& c : cases) {
        RunRecord r;
        r.mode = kKeepSettings;
        r.stoppedPage = kUploadPage;
        r.end = c.end;
        r.linesSaved = 3;
        r.profilePath = profile;
        r.upload = c.upload;
        // Both cases stop on the upload page with 2048 of 20000 bytes confirmed. 2048 prints as
        // 2.0 KiB, and 20000 prints as 19.5 KiB (20000 / 1024 ≈ 19.53).
        r.uploadConfirmed = 2048;
        r.uploadTotal = 20000;
        const std::string text = Joined(r);
        SCOPED_TRACE(text);
        for (const std::string& piece : c.says) EXPECT_NE(text.find(piece), std::string::npos) << piece;
        // never holds the phrase the other outcome would use, so a whole upload cannot also be
        // reported as partial, and a partial one cannot be reported as whole.
        EXPECT_EQ(text.find(c.never), std::string::npos) << c.never;
    }
}

// ---------------------------------------------------------------- language

TEST(Language, OptionThenLocaleVariablesInTheirOrderThenRussian) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        std::string option;
        Env env;
        std::string language;
    };
    // The option comes first, then LC_ALL, LC_MESSAGES and LANG in that order. LANGUAGE's list is
    // taken only when a locale variable is set to something other than C. A language with no
    // catalog, such as de or zh_TW, falls back to Russian.
    const Case cases[] = {
        {"", {}, "ru"},
        {"", {{"LANG", "en_US.UTF-8"}}, "en"},
        {"", {{"LANG", "zh_CN.UTF-8"}}, "zh_CN"},
        {"", {{"LANG", "zh_TW.UTF-8"}}, "ru"},
        {"", {{"LANG", "de_DE.UTF-8"}}, "ru"},
        {"", {{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "zh_CN"},
        {"", {{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, "en"},
        {"", {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "en_US"}}, "ru"},
        {"", {{"LANGUAGE", "de:zh_CN:en"}, {"LANG", "en_US.UTF-8"}}, "zh_CN"},
        {"", {{"LANGUAGE", "en"}, {"LC_ALL", "C"}}, "ru"},  // as gettext: the C locale ignores LANGUAGE
        {"", {{"LANGUAGE", "en"}}, "ru"},
        {"en", {{"LANG", "zh_CN.UTF-8"}}, "en"},
        {"ru", {{"LANG", "en_US.UTF-8"}}, "ru"},
    };
    const std::vector<std::string> folders = {BuildDir()};
    for (const Case& c : cases) {
        const LanguageChoice choice = ChooseLanguage(
            c.option,
            [&c](const char* name) -> const char* {
                auto it = c.env.find(name);
                return it == c.env.end() ? nullptr : it->second.c_str();
            },
            folders);
        SCOPED_TRACE(c.option + " / " + std::to_string(c.env.size()) + " variables");
        ASSERT_TRUE(choice.ok) << choice.error;
        EXPECT_EQ(choice.language, c.language);
        // Russian is the built-in language and needs no catalog, so catalog is empty exactly when
        // the language is ru.
        EXPECT_EQ(choice.catalog.empty(), c.language == "ru");
    }
    const auto none = [](const char*) -> const char* { return nullptr; };
    // An option that is a path to a .mo file is loaded as that file, and no folder is searched.
    const LanguageChoice file = ChooseLanguage(BuildDir() + "/qk950-tool.en.mo", none, {});
    EXPECT_TRUE(file.ok);
    EXPECT_EQ(file.catalog, BuildDir() + "/qk950-tool.en.mo");
    // A path that does not exist is refused, and the error lists the three languages on offer.
    const LanguageChoice missing = ChooseLanguage("/nonexistent/fr.mo", none, folders);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("ru, en or zh_CN"), std::string::npos);
    // A known language is still refused when none of the folders given holds its catalog.
    EXPECT_FALSE(ChooseLanguage("en", none, {"/nonexistent"}).ok);
    // The fallback serves only where neither the option nor the locale names a language.
    EXPECT_EQ(ChooseLanguage("", none, folders, "en").language, "en");
    const auto russian = [](const char* name) -> const char* {
        return std::string_view(name) == "LANG" ? "ru_RU.KOI8-R" : nullptr;
    };
    // A Russian locale in another encoding still counts as Russian, and it wins over the fallback.
    EXPECT_EQ(ChooseLanguage("", russian, folders, "en").language, "ru");
    EXPECT_EQ(ChooseLanguage("zh_CN", none, folders, "en").language, "zh_CN");
}

TEST(Language, WindowsUiLanguagesNameTheirLocale) {
    const std::pair<unsigned, const char*> cases[] = {
        {0x0409, "en_US"}, {0x0809, "en_US"}, {0x0419, "ru_RU"}, {0x0804, "zh_CN"},
        {0x1004, "zh_CN"}, {0x0404, "zh_TW"}, {0x0C04, "zh_TW"}, {0x0407, ""},
    };
    // Each Windows language id maps to a locale name, and the last id in the table gives an empty
    // string.
    for (const auto& [id, locale] : cases) EXPECT_EQ(LocaleForWindowsLanguage(id), locale) << std::hex << id;
    // Traditional Chinese has no catalog of ours: the built-in texts, not the simplified ones.
    const auto windowsLang = [](const char* name) -> const char* {
        return std::string_view(name) == "LANG" ? "zh_TW" : nullptr;
    };
    EXPECT_EQ(LanguageFromLocale(windowsLang), "");
}

TEST(Language, EveryTextTheProgramShowsIsInBothCatalogs) {
    // The texts come from three places: the console texts, the window pages and the list of texts
    // whose built-in form is English. Each of them must have an entry in every catalog.
    std::vector<std::string_view> all = ConsoleTexts();
    for (std::string_view t : texts::TranslatableTexts()) all.push_back(t);
    // The texts whose built-in form is English (boxes, the close question, dialogs).
    for (std::string_view t :
         {kCloseQuestion, "Warning!", "Error!!", "Timeout!!", "Couldn't write flash!!",
          "Couldn't open serial port!!", "Couldn't write profile!!", "Couldn't open profile!!",
          "Couldn't write data!!", "Cancel", "Open a firmware file for QK715"}) {
        all.push_back(t);
    }
    for (const char* lang : {"en", "zh_CN"}) {
        MessageCatalog catalog;
        std::string error;
        ASSERT_TRUE(catalog.Load(BuildDir() + "/qk950-tool." + lang + ".mo", &error)) << error;
        // In English the question is the one the technician's manual quotes.
        if (std::string_view(lang) == "en") {
            EXPECT_EQ(catalog.Translate(kCloseQuestion), "Close firmware upgrade tool?");
        }
        for (std::string_view text : all) {
            if (text == texts::kPageCaption || text == texts::kAboutMenu) continue;
            // A text counts as English already when its first byte is ASCII and it holds no \xd0
            // byte. Such texts need no English entry, but the Chinese catalog must still translate
            // them.
            const bool englishAlready =
                static_cast<unsigned char>(text[0]) < 0x80 && text.find("\xd0") == std::string_view::npos;
            if (std::string_view(lang) == "en" && englishAlready) continue;
            // When Translate returns the text unchanged, the catalog has no entry for it, and the
            // check fails.
            EXPECT_NE(catalog.Translate(text), text) << lang << ": " << text;
        }
    }
}

TEST(Summary, AdviceIsTheWholeCommandInTheTerminalAndAnOptionInTheWindows) {
    RunRecord r;
    r.mode = kKeepSettings;
    r.end = RunRecord::End::Failed;
    r.stoppedPage = kUploadPage;
    r.linesSaved = 3;
    r.port = "/dev/ttyUSB0";
    r.firmware = "/home/tech/QK950 v2.dfu";
    r.profilePath = "/home/tech/it's.pro";
    // The firmware path holds a space and the profile path holds an apostrophe, so the advised
    // terminal commands must quote both for a POSIX shell.
    r.profileNamed = true;
    const auto identity = [](std::string_view t) { return std::string(t); };
    const std::vector<std::string> terminal = SummaryLines(r, identity);
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(
        has(terminal,
            "    qk950-tool --port /dev/ttyUSB0 --mode firmware-only --firmware '/home/tech/QK950 v2.dfu'"));
    EXPECT_TRUE(has(
        terminal,
        "    qk950-tool --port /dev/ttyUSB0 --mode restore-settings --profile '/home/tech/it'\\''s.pro'"));
    // With windows set, no line may carry an option. The advice instead names the choice to make
    // in the main window.
    r.windows = true;
    const std::vector<std::string> windows = SummaryLines(r, identity);
    for (const std::string& line : windows) EXPECT_EQ(line.find("--"), std::string::npos) << line;
    EXPECT_TRUE(has(windows, Fill("Что делать: начните снова из главного окна и выберите «%1»",
                                  {std::string(texts::kOptionFirmwareOnly)})));
}

// A yes is accepted in three languages, in any case, with surrounding blanks and a trailing
// carriage return trimmed. Anything that is not a whole yes-word, including a prefix, a longer
// word or two words, counts as no.
TEST(CloseQuestion, TakesEachLanguagesYesAndNothingElse) {
    for (const char* yes : {"y", "Y", "yes", " YES ", "д", "Д", "да", "Да", "ДА", "是", "да\r"})
        EXPECT_TRUE(IsYesAnswer(yes)) << yes;
    // "н" is what the y key types on a Russian layout, and the start of "нет".
    for (const char* no : {"", "n", "no", "н", "нет", "yeah", "y y", "否", "дак", "ye"})
        EXPECT_FALSE(IsYesAnswer(no)) << no;
}

// ---------------------------------------------------------------- support log

TEST(SupportLog, BytesInHexWithTheirTextAndNeverAnotherFile) {
    // The 18 bytes are given with an explicit length. The dump shows 16 bytes per row and
    // non-printing bytes as dots, and it pads the short last row so its text column lines up with
    // the one above.
    const std::string bytes("FRC,\x01\xff\r\n0123456789", 18);
    EXPECT_EQ(HexDump(bytes.data(), bytes.size(), "  "),
              "  46 52 43 2c 01 ff 0d 0a 30 31 32 33 34 35 36 37  FRC,....01234567\n"
              "  38 39                                            89\n");
    const fs::path dir = fs::temp_directory_path() / ("qk950_log_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "fw.dfu") << "image";
    SupportLog log;
    std::string error;
    std::ofstream(dir / "back.pro") << "profile";
    // A log opened at the firmware image's path or at the profile's path is refused, and the
    // message names which of the two it is.
    EXPECT_FALSE(log.Open((dir / "fw.dfu").string(), (dir / "fw.dfu").string(), "", &error));
    EXPECT_NE(error.find("образ прошивки"), std::string::npos);
    EXPECT_FALSE(log.Open((dir / "back.pro").string(), "", (dir / "back.pro").string(), &error));
    EXPECT_NE(error.find("профиль настроек"), std::string::npos);
    // A folder and a device such as /dev/null are refused as well.
    EXPECT_FALSE(log.Open(dir.string(), "", "", &error));
    EXPECT_FALSE(log.Open("/dev/null", "", "", &error));
    EXPECT_NE(error.find("не обычный файл"), std::string::npos);
    // Both files still hold what they held before the refused opens.
    std::ifstream fw(dir / "fw.dfu");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fw), {}), "image");
    std::ifstream pro(dir / "back.pro");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pro), {}), "profile");

    // Bytes read one at a time make one record; an event repeated at once is counted.
    ASSERT_TRUE(
        log.Open((dir / "run.log").string(), (dir / "fw.dfu").string(), (dir / "back.pro").string(), &error))
        << error;
    // Two reads in a row from the same port are merged into one 3-byte record, dumped as 46 52 73.
    // A send afterwards starts a new record.
    log.Bytes("received", "/dev/ttyUSB0", "FR", 2);
    log.Bytes("received", "/dev/ttyUSB0", "s", 1);
    log.Bytes("sent", "/dev/ttyUSB0", "1", 1);
    // Four identical events give the line once, followed by a count of the three repeats. The
    // different event that comes next ends the run of repeats.
    for (int i = 0; i < 4; ++i) log.Event("open /dev/ttyUSB0 failed");
    log.Event("outcome: failed");
    std::ifstream in(dir / "run.log");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find(" received 3 bytes from /dev/ttyUSB0\n    46 52 73 "), std::string::npos) << text;
    EXPECT_NE(text.find(" sent 1 byte to /dev/ttyUSB0\n    31 "), std::string::npos) << text;
    EXPECT_NE(text.find(" open /dev/ttyUSB0 failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" (the same 3 more times)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" outcome: failed\n"), std::string::npos) << text;
    fs::remove_all(dir);
}

// What another user may have put at the log's path, and a refused log that must leave nothing behind; run by
// this user and, when that is root, by nobody too (root opens what others cannot, and owns what it makes).
std::string LogRefusals(const fs::path& dir) {
    // Failures are collected as text rather than asserted, so the same checks can run in a child
    // process as another user and report back through a pipe.
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures += what + "; ";
    };
    const std::string mine = std::to_string(::geteuid());
    // The file name carries the user id, so root's pass and nobody's pass each create a log of
    // their own.
    const fs::path own = dir / ("new-" + mine + ".log");
    SupportLog log;
    std::string error;
    const bool opened = log.Open(own.string(), "", "", &error);
    struct stat st {};
    // A new log must be readable and writable by its owner only, with mode 0600.
    check(opened && ::stat(own.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "a new log is not 0600");

    struct Case {
        fs::path log;
        const char* refusal;
    };
    // notYet is passed as the profile path to every refused open, and none of these opens may
    // create it.
    const fs::path notYet = dir / ("back-" + mine + ".pro");
    std::vector<Case> cases = {
        {dir / "link.log", "символическая ссылка"},
        {dir / "fifo.log", "не обычный файл"},
        {dir, "не обычный файл"},
        {notYet, "профиль настроек"},
    };
    // root.log and nobody.log exist only when the test runs as root. Each one counts as another
    // user's file only when its owner differs from the current user, so each pass checks the file
    // it does not own.
    for (const char* owner : {"root.log", "nobody.log"}) {
        struct stat o {};
        if (::stat((dir / owner).c_str(), &o) == 0 && o.st_uid != ::geteuid())
            cases.push_back({dir / owner, "другому пользователю"});
    }
    for (const Case& c : cases) {
        SupportLog refused;
        const bool ok = refused.Open(c.log.string(), "", notYet.string(), &error);
        check(!ok && error.find(c.refusal) != std::string::npos, c.log.string() + ": " + error);
    }
    // A refused open must leave no file behind, not even the profile it was given.
    check(!fs::exists(notYet), "a refused log was created");
    std::ifstream victim(dir / "victim");
    // Writing through the link would have replaced keep in victim.
    check(std::string(std::istreambuf_iterator<char>(victim), {}) == "keep", "the link's target was written");
    return failures;
}

// The run logs of a folder: the newest kept, the one just opened never removed, nothing else touched.
TEST(SupportLog, RunLogsKeepTheNewestTenAndTouchNothingElse) {
    const fs::path dir = fs::temp_directory_path() / ("qk950-runlogs-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> made;
    for (int day = 10; day < 23; ++day) {
        made.push_back((dir / ("qk950-202612" + std::to_string(day) + "-120000-1.log")).string());
        std::ofstream(made.back()) << "run\n";
    }
    std::ofstream(dir / "back.pro") << "profile";
    std::ofstream(dir / "qk950-notes.txt") << "not a log";
    // There are thirteen run logs whose names sort by time. Next to them sit a profile, a note
    // file, and a folder whose name merely looks like a log; none of these three may be touched.
    fs::create_directory(dir / "qk950-folder.log");
    // The log just opened sorts first (a clock set back) and stays all the same.
    PruneRunLogs(dir.string(), made.front());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The newest ten logs are kept, counting the one just opened. So of the thirteen made, only
    // the second, third and fourth are removed.
    const std::vector<std::string> expected = {"back.pro",
                                               "qk950-20261210-120000-1.log",
                                               "qk950-20261214-120000-1.log",
                                               "qk950-20261215-120000-1.log",
                                               "qk950-20261216-120000-1.log",
                                               "qk950-20261217-120000-1.log",
                                               "qk950-20261218-120000-1.log",
                                               "qk950-20261219-120000-1.log",
                                               "qk950-20261220-120000-1.log",
                                               "qk950-20261221-120000-1.log",
                                               "qk950-20261222-120000-1.log",
                                               "qk950-folder.log",
                                               "qk950-notes.txt"};
    EXPECT_EQ(left, expected);
    std::string why;
    // With 0 as the second argument, the name begins qk950-19 under the folder, and it ends with
    // this process's id before .log.
    const std::string path = NewRunLogPath(&why, 0, dir.string());
    EXPECT_EQ(path.rfind((dir / "qk950-19").string(), 0), 0u) << path;
    EXPECT_NE(path.find("-" + std::to_string(::getpid()) + ".log"), std::string::npos) << path;
    fs::remove_all(dir);
}

TEST(SupportLog, RefusedWhereAnotherUserCouldHaveSentItAndLeavesNothingThen) {
    const fs::path dir = fs::temp_directory_path() / ("qk950_log_users_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The folder is world-writable and sticky, so anyone could place files in it, as in a shared
    // temporary folder.
    fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(dir / "victim") << "keep";
    fs::create_symlink(dir / "victim", dir / "link.log");
    // A FIFO and a link to victim stand at names where a log might be asked for.
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0666), 0);
    ::chmod((dir / "fifo.log").c_str(), 0666);
    // Only root can create a file owned by another user, so the cases for another user's file
    // exist only in a root run.
    if (testing_support::RunningAsRoot()) {
        std::ofstream(dir / "root.log") << "";
        ::chmod((dir / "root.log").c_str(), 0666);
        std::ofstream(dir / "nobody.log") << "";
        ASSERT_EQ(::chown((dir / "nobody.log").c_str(), testing_support::OrdinaryUid(), 0), 0);
    }
    EXPECT_EQ(LogRefusals(dir), "");
    if (testing_support::RunningAsRoot()) {
        std::string failures;
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The child runs the same checks as an ordinary user and writes its failure text into the
        // pipe. A nonzero status means that some checks failed.
        const int status = testing_support::AsOrdinaryUser([&] {
            const std::string f = LogRefusals(dir);
            [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], f.data(), f.size());
            return f.empty() ? 0 : 1;
        });
        ::close(pipeFds[1]);
        char buf[4096];
        // The parent closes its own write end, then reads up to 4096 bytes of the child's report
        // to print alongside a nonzero status.
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        ::close(pipeFds[0]);
        EXPECT_EQ(status, 0) << "as nobody: " << std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    fs::remove_all(dir);
}

}  // namespace
