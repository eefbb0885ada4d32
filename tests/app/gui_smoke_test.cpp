// The windows under Xvfb: the main window appears with its title and port list, the option and file pages can
// be reached, and Cancel with a confirmed close ends the program with status 0. Screenshots go to
// $QK_BUILD_DIR/screenshots for a person to look at; the run leaves nothing in the user's home.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/pty.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = extraEnv;
    for (char** e = environ; *e; ++e) envStore.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Waits up to `limit` for `pid` to end; its exit status, or -1 when it still runs.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

class GuiSmokeTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = ":" + std::to_string(90 + ::getpid() % 400);
        xvfb = Spawn({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {});
        ASSERT_GT(xvfb, 0);
        const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(socket)) << "Xvfb did not start on " << display;
        shots = fs::path(std::getenv("QK_BUILD_DIR")) / "screenshots";
        fs::create_directories(shots);
        // The run log, the profile's lock and the last port go to a folder of this test, not the user's home.
        std::string folder = (fs::temp_directory_path() / "qk950-gui-smoke-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        state = folder;
    }
    void TearDown() override {
        if (tool > 0 && WaitExit(tool, 0ms) < 0) {
            ::kill(tool, SIGKILL);
            WaitExit(tool, 2s);
        }
        if (xvfb > 0) {
            ::kill(xvfb, SIGTERM);
            WaitExit(xvfb, 5s);
        }
        if (!state.empty()) {
            std::error_code ignored;
            fs::remove_all(state, ignored);
        }
    }
    std::string X(const std::string& command) { return Capture("DISPLAY=" + display + " " + command); }
    // The newest window whose title matches `pattern`, waiting for it to appear.
    std::string FindWindow(const std::string& pattern) {
        for (int i = 0; i < 100; ++i) {
            std::string ids = X("xdotool search --name '" + pattern + "' 2>/dev/null");
            if (!ids.empty()) return ids.substr(ids.rfind('\n') + 1);
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }
    // Clicks at a point given in the page's dialog units (the pages are 230 x 125).
    void ClickDu(const std::string& window, double xDu, double yDu) {
        const std::string geometry =
            X("xdotool getwindowgeometry " + window + " | sed -n 's/.*Geometry: //p'");
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(geometry.c_str(), "%dx%d", &w, &h), 2) << geometry;
        X("xdotool mousemove --window " + window + " " + std::to_string(static_cast<int>(w * xDu / 230)) +
          " " + std::to_string(static_cast<int>(h * yDu / 125)) + " click 1");
    }
    void Screenshot(const std::string& window, const std::string& name) {
        const fs::path file = shots / name;
        fs::remove(file);
        X("import -window " + window + " " + file.string());
        ASSERT_TRUE(fs::exists(file));
        EXPECT_GT(fs::file_size(file), 2000u) << "an empty picture: " << file;
    }

    std::string display;
    pid_t xvfb = -1, tool = -1;
    fs::path shots;
    fs::path state;
};

TEST_F(GuiSmokeTest, MainWindowPagesAndConfirmedClose) {
    testing_support::Pty pty;
    const std::string program = std::string(std::getenv("QK_BUILD_DIR")) + "/qk950-tool";
    tool =
        Spawn({program},
              {"DISPLAY=" + display, "QK950_EXTRA_PORTS=" + pty.slavePath(), "LC_ALL=C.UTF-8",
               "XDG_STATE_HOME=" + state.string(), "XDG_CONFIG_HOME=" + (state / "config").string(),
               "XDG_CACHE_HOME=" + (state / "cache").string(), "XDG_DATA_HOME=" + (state / "data").string()});
    ASSERT_GT(tool, 0);

    const std::string main = FindWindow("^QK-950 Firmware Upgrade Tool\\(1003081\\)$");
    ASSERT_FALSE(main.empty()) << "no main window with the title";
    std::this_thread::sleep_for(1500ms);  // the port list settles 500 ms per port
    Screenshot(main, "main.png");

    ClickDu(main, 195, 111);  // "Дальше"
    const std::string option = FindWindow("^QK-950 Firmware Tool$");
    ASSERT_FALSE(option.empty()) << "the option page did not open";
    std::this_thread::sleep_for(500ms);
    Screenshot(option, "option.png");

    ClickDu(option, 137, 111);  // "Дальше" with the first option: the file page
    std::string file;
    for (int i = 0; i < 50 && (file.empty() || file == option); ++i) {
        file = FindWindow("^QK-950 Firmware Tool$");
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(file, option) << "the file page did not open";
    std::this_thread::sleep_for(500ms);
    Screenshot(file, "file.png");

    ClickDu(file, 195, 111);  // "Отмена"
    std::string confirm = FindWindow("^Warning!$");
    ASSERT_FALSE(confirm.empty()) << "no confirm box";
    std::this_thread::sleep_for(300ms);
    Screenshot(confirm, "confirm.png");
    // Return takes the default button, which goes on: the box closes and the program stays.
    X("xdotool windowfocus --sync " + confirm + " key Return");
    std::this_thread::sleep_for(1s);
    ASSERT_LT(WaitExit(tool, 0ms), 0) << "Return in the close question ended the program";
    ASSERT_EQ(X("xdotool search --onlyvisible --name '^Warning!$' 2>/dev/null"), "")
        << "the close question stayed open after Return";

    ClickDu(file, 195, 111);
    confirm = FindWindow("^Warning!$");
    ASSERT_FALSE(confirm.empty()) << "no confirm box the second time";
    // "Закрыть программу" is the left-hand button of the box's bottom row.
    const std::string geometry = X("xdotool getwindowgeometry " + confirm + " | sed -n 's/.*Geometry: //p'");
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(geometry.c_str(), "%dx%d", &w, &h), 2) << geometry;
    X("xdotool mousemove --window " + confirm + " " + std::to_string(w / 4) + " " + std::to_string(h - 15) +
      " click 1");
    EXPECT_EQ(WaitExit(tool, 10s), 0) << "a confirmed close ends the program with status 0";
    EXPECT_TRUE(fs::is_directory(state / "qk950-tool")) << "the run's state did not go to XDG_STATE_HOME";
}

}  // namespace
