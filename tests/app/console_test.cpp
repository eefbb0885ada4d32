// The terminal wizard's contract, against the built program: usage errors, input refused before the tracker
// is touched, exit statuses, and the close that follows an error when nobody can answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/wizard.h"
#include "tests/support/pty.h"

namespace {

namespace fs = std::filesystem;

// The outcome of one run of the tool: `status` stays -1 when the program could not be spawned, and
// `out` and `err` hold what it wrote to standard output and standard error.
struct Result {
    int status = -1;
    std::string out, err;
};

// Each test gets a fresh folder holding the firmware file, the tool's output files and a private
// state folder; the folder is removed again after the test.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes running side by side apart, and
        // remove_all clears anything a crashed earlier run left under the same name.
        dir = fs::temp_directory_path() / ("qk950_console_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "state");
        firmware = (dir / "fw.dfu").string();
        // The bytes hold zeros, so the length 18 (4 bytes plus the 14 of "firmware image") is
        // passed explicitly; without it the string would end at the first zero byte and the file
        // would be empty.
        std::ofstream(firmware, std::ios::binary) << std::string(
            "\x00\x50\x00\x20"
            "firmware image",
            18);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs qk950-tool with `args`, standard input from /dev/null, in a state folder of its own.
    Result Run(std::vector<std::string> args) {
        // QK_BUILD_DIR must be set in the environment, naming the folder where the built
        // qk950-tool lies.
        const std::string program = std::string(std::getenv("QK_BUILD_DIR")) + "/qk950-tool";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        // argv points into the strings of `args`, which stay alive until posix_spawn has copied
        // them.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The tool gets its own XDG_STATE_HOME and a fixed LC_ALL; the loop below copies every
        // other variable and skips the caller's versions of these two, so the first entries
        // decide.
        std::vector<std::string> envStore = {"XDG_STATE_HOME=" + (dir / "state").string(), "LC_ALL=C.UTF-8"};
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).starts_with("XDG_STATE_HOME=") ||
                std::string_view(*e).starts_with("LC_ALL="))
                continue;
            envStore.push_back(*e);
        }
        std::vector<char*> envp;
        envp.reserve(envStore.size() + 1);
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, so the tool never has a terminal to ask questions on;
        // stdout and stderr go to files that are truncated on each run.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Result r;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // An exit gives its status; death by a signal is reported as 128 plus the signal
            // number, as shells report it.
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = Slurp(outPath);
        r.err = Slurp(errPath);
        return r;
    }
    // A file that cannot be opened yields an empty string.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    std::string firmware;
};

// Every case must end with status 2, name its problem on standard error, and write nothing on
// standard output, i.e. no wizard page has started.
TEST_F(ConsoleTest, BadUsageIsRefusedWithStatusTwoAndSaysWhatToDo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The pseudo-terminal gives a real terminal device path, so port checks pass and the later
    // argument checks are reached.
    testing_support::Pty pty;
    const std::string& port = pty.slavePath();
    const std::string picture = (dir / "main-window.png").string();
    // A file starting with the PNG signature and the opening of an IHDR chunk; the embedded zeros
    // need the explicit length 16.
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "Неизвестная опция «--frobnicate»"},
        // The language asked for before the error speaks it.
        {{"-l", "en", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--port", port, "--mode", "sideways"}, "Неизвестный режим «sideways»"},
        {{"--port", port, "--mode", "3"}, "Неизвестный режим «3»"},
        {{"--mode", "2"}, "Нет --port"},
        {{"--port", port}, "Нет --mode"},
        {{"--port", port, "--mode", "keep-settings"}, "Нет --firmware"},
        {{"--port", port, "--mode", "1"}, "Нет --firmware"},
        {{"--port", port, "--mode", "1", "--firmware", (dir / "absent.dfu").string()}, "нет: проверьте путь"},
        {{"--port", port, "--mode", "0", "--firmware", dir.string()}, "— папка"},
        {{"--port", (dir / "ttyNONE").string(), "--mode", "2"}, "проверьте кабель и имя порта"},
        {{"--port", "/dev/null", "--mode", "2"}, "не последовательное устройство"},
        {{"--port", port, "--mode", "2", "--language", (dir / "none.mo").string()},
         "no readable language catalog"},
        {{"--port", port, "--mode", "1", "--firmware", firmware, "--profile", "a.pro"},
         "настройки не сохраняет"},
        {{"--port", port, "--mode", "2", "--profile"}, "--profile: укажите файл"},
        {{"--profile", "a.pro"}, "Нет --port"},
        {{"--port", port, "--mode", "2", "--profile", (dir / "absent.pro").string()}, "профиля настроек"},
        {{"--port", port, "--mode", "0", "--firmware", firmware, "--profile",
          (dir / "no" / "a.pro").string()},
         "папки профиля настроек"},
        {{"--port", port, "--mode", "0", "--firmware", firmware, "--profile", dir.string()},
         "— не файл профиля настроек"},
        {{"--port", port, "--mode", "1", "--firmware", picture}, "— картинка PNG, а не образ прошивки"},
        {{"--port", port, "--mode", "1", "--firmware", picture}, "добавьте --force-image, чтобы отправить"},
        // The kind, told by the transfer's layer, and the sentence around it both come from the catalog.
        {{"-l", "en", "--port", port, "--mode", "1", "--firmware", picture},
         "is a PNG picture, not a firmware image"},
        {{"-l", "zh_CN", "--port", port, "--mode", "0", "--firmware", dir.string()}, "是文件夹"},
        {{"--port", port, "--mode", "2", "--force-image"}, "--force-image нужна только режимам"},
    };
    // Each case spawns the tool afresh, with the same state folder and firmware file.
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        // The first argument and the error text are printed to tell a failing case apart.
        EXPECT_EQ(r.status, 2) << c.args.at(0) << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "nothing of the wizard may start: " << r.out;
    }
}

// One file the tool may not read and one whose size is exactly at the refused limit.
TEST_F(ConsoleTest, UnreadableAndHugeFirmwareAreRefused) {
    const fs::path locked = dir / "locked.dfu";
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);
    const fs::path huge = dir / "huge.dfu";
    { std::ofstream(huge) << ""; }
    // 1 << 31 is 2147483648 bytes, exactly 2 GiB, the smallest size the "2 GiB or more" message
    // covers; resize_file makes it sparse, so no disk space is used.
    fs::resize_file(huge, std::uintmax_t{1} << 31);  // sparse: 2 GiB exactly
    testing_support::Pty pty;
    // The root user can read a file regardless of its permissions, so the unreadable case is
    // checked only for others.
    if (::geteuid() != 0) {
        const Result r = Run({"--port", pty.slavePath(), "--mode", "1", "--firmware", locked.string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("проверьте права на него"), std::string::npos) << r.err;
    }
    const Result r = Run({"--port", pty.slavePath(), "--mode", "1", "--firmware", huge.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("2 ГиБ или больше"), std::string::npos) << r.err;
}

// The test opens the device and holds an exclusive flock on it, then closes it only after the run,
// so the tool finds the port locked for the whole run.
TEST_F(ConsoleTest, BusyPortIsRefused) {
    testing_support::Pty pty;
    const int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Result r = Run({"--port", pty.slavePath(), "--mode", "2"});
    ::close(holder);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("порт занят или его нет"), std::string::npos) << r.err;
}

// Another program reading the line would take the tracker's answers: refused before the first step, naming
// it, whatever path reaches the device. (The test itself, holding the master, is the line's far end.)
TEST_F(ConsoleTest, APortHeldByAnotherProgramIsRefusedNamingIt) {
    // A symbolic link to the device: the refusal must name the path as given while finding the
    // holder through the device it reaches.
    testing_support::Pty pty;
    const fs::path link = dir / "by-id-link";
    fs::create_symlink(pty.slavePath(), link);
    // The child opens the line read-only as its standard input and becomes `sleep 30`, a separate
    // process holding the line open.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY);
        if (fd < 0 || ::dup2(fd, 0) < 0) ::_exit(1);
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    // Until the holder's program has started with the line open.
    const std::string comm = "/proc/" + std::to_string(holder) + "/comm";
    // Polls for at most 200 × 10 ms = 2 s until the child's command name reads "sleep", i.e. exec
    // has happened and the line is open under that name.
    for (int i = 0; i < 200 && Slurp(comm) != "sleep\n"; ++i) ::usleep(10'000);
    // The holder is killed and reaped right after the run, so it never outlives the test.
    const Result r = Run({"--port", link.string(), "--mode", "2"});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.status, 2);
    // The message must carry the link path, the holder's process id and its command name.
    EXPECT_NE(r.err.find(link.string() + " открыт процессом " + std::to_string(holder) +
                         " (sleep): сначала закройте его"),
              std::string::npos)
        << r.err;
}

// Help, version and the port list all end with status 0 and write to standard output.
TEST_F(ConsoleTest, HelpVersionAndPortList) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("-p, --port PORT"), std::string::npos);
    // Written for this system, in the language asked for.
    EXPECT_NE(r.out.find("например /dev/ttyUSB0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LC_ALL"), std::string::npos) << r.out;
    // The same help text in another language, asked for with -l after --help.
    r = Run({"--help", "-l", "zh_CN"});
    EXPECT_NE(r.out.find("例如 /dev/ttyUSB0"), std::string::npos) << r.out;
    r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("qk950-tool"), std::string::npos);
    ::setenv("QK950_EXTRA_PORTS", "/tmp/sim-a:/tmp/sim-b", 1);
    r = Run({"--list-ports"});
    ::unsetenv("QK950_EXTRA_PORTS");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("/tmp/sim-a\tSimulated tracker (/tmp/sim-a)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/tmp/sim-b\tSimulated tracker (/tmp/sim-b)\n"), std::string::npos) << r.out;
}

// With no settings profile saved, the restore fails, and the run ends at once with status 1 and its summary,
// after the pages' texts and the error: no question is left waiting behind a worker that has ended.
TEST_F(ConsoleTest, AnErrorWithoutATerminalClosesAtOnceWithStatusOne) {
    // The saved profile sits where the tool looks under its state folder, so the restore gets past
    // loading it.
    testing_support::Pty pty;
    fs::create_directories(dir / "state" / "qk950-tool");
    std::ofstream(dir / "state" / "qk950-tool" / "back.pro") << "FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n";
    // A tracker whose listing starts with a report that is not the listing's first: the restore fails.
    std::atomic<bool> done{false};
    std::thread tracker([&] {
        for (int i = 0; i < 100 && !done; ++i) {
            pty.Write("FRs,FennicTekQK-715,1,1,A1=5*00!\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // done is set only after Run returns, so the thread keeps answering for the whole run and is
    // joined before the checks.
    const Result r = Run({"--port", pty.slavePath(), "--mode", "restore-settings"});
    done = true;
    tracker.join();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Выберите опцию:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Восстановление настроек..."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Error!!: "), std::string::npos) << r.err;
    // With no terminal, the question that normally comes before closing must not appear on
    // standard error.
    EXPECT_EQ(r.err.find(app::kCloseQuestion), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Итог:"), std::string::npos) << r.out;
    // The success message must be absent after a failure.
    EXPECT_EQ(r.out.find("Настройки восстановлены успешно!"), std::string::npos)
        << "no finish after a failure";
}

TEST_F(ConsoleTest, WithoutADisplayTheWindowsPointToTheTerminalInsteadOfCrashing) {
    // DISPLAY is saved and put back exactly as it was, including unset, so the tests that follow
    // are not affected.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::setenv("DISPLAY", ":987", 1);  // no server there
    const Result r = Run({});
    if (display != nullptr) {
        ::setenv("DISPLAY", saved.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    // Status 2 also counts, for a build without windows; either way the error must point to
    // --port.
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << r.err;  // 2: a build without windows
    EXPECT_NE(r.err.find("--port"), std::string::npos) << r.err;
}

TEST_F(ConsoleTest, ALanguageFileTranslatesThePageTexts) {
    testing_support::Pty pty;
    // The catalog is the English one from the build folder, passed by path rather than by language
    // code.
    const std::string catalog = std::string(std::getenv("QK_BUILD_DIR")) + "/qk950-tool.en.mo";
    const Result r = Run({"--port", pty.slavePath(), "--mode", "2", "--language", catalog});
    // A page text must come out in English, and the Russian default must be absent.
    EXPECT_NE(r.out.find("Restore the settings without updating the firmware."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Выберите опцию:"), std::string::npos) << r.out;
}

}  // namespace
