/*
 * Checks that narrow text follows the C locale, and that SettingsProfileFolder makes or accepts
 * only a private directory owned by the current user. Each fixture test points XDG_STATE_HOME at a
 * fresh temporary root and removes the root afterwards, so the folder is looked for under
 * root/state/qk950-tool. The last test unsets the variable and sets HOME to the root instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "platform/profile_folder.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

TEST(Text, NarrowFollowsTheLocale) {
    // ToNarrow and ToWide read the process locale, so the locale is set before each group of
    // checks.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(platform::ToNarrow(u"COM3 /dev/ttyUSB0\r\n"), "COM3 /dev/ttyUSB0\r\n");
    EXPECT_EQ(platform::ToNarrow(u"Ж1"),
              "?1");  // not in ASCII: a question mark, as with no default character
    EXPECT_EQ(platform::ToWide("abc"), u"abc");
    EXPECT_EQ(platform::ToNarrow(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));  // zero units pass
    if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        EXPECT_EQ(platform::ToNarrow(u"Ж1"), "Ж1");
        EXPECT_EQ(platform::ToWide("Ж1"), u"Ж1");
        EXPECT_EQ(platform::ToWide("\xFF"), u"\uFFFD");  // invalid input is replaced, not an error
    }
    std::setlocale(LC_ALL, "C");
}

class ProfileFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time from sharing a
        // root. Removing the root first clears whatever an earlier run with the same id left
        // behind.
        root = fs::temp_directory_path() / ("qk950-state-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_STATE_HOME");
        fs::remove_all(root);
    }
    fs::path root;
};

TEST_F(ProfileFolderTest, CreatedPrivate) {
    const platform::ProfileFolder f = platform::SettingsProfileFolder();
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.path, (root / "state" / "qk950-tool").string());
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    // Only the permission bits are compared: read, write and enter for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing folder that others may enter is tightened.
    ::chmod(f.path.c_str(), 0755);
    ASSERT_TRUE(platform::SettingsProfileFolder().ok);
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProfileFolderTest, RefusesAPlantedLinkOrFile) {
    fs::create_directories(root / "state");
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "state" / "qk950-tool");
    platform::ProfileFolder f = platform::SettingsProfileFolder();
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.error.find("не обычная папка"), std::string::npos);
    fs::remove(root / "state" / "qk950-tool");
    {
        // A plain file in the folder's place must be refused too.
        FILE* file = std::fopen((root / "state" / "qk950-tool").c_str(), "w");
        std::fclose(file);
    }
    EXPECT_FALSE(platform::SettingsProfileFolder().ok);
}

TEST_F(ProfileFolderTest, RefusesAFolderOfAnotherUser) {
    // Only root may hand a folder to another owner, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directories(root / "state" / "qk950-tool");
    ASSERT_EQ(::chown((root / "state" / "qk950-tool").c_str(), 65534, 65534), 0);
    const platform::ProfileFolder f = platform::SettingsProfileFolder();
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.error.find("другому пользователю"), std::string::npos);
}

TEST_F(ProfileFolderTest, DefaultsToTheHomeStateFolder) {
    ::unsetenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    // HOME is saved and put back right after the call, before any assertion can end the test
    // early.
    const std::string saved = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", root.c_str(), 1);
    const platform::ProfileFolder f = platform::SettingsProfileFolder();
    ::setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.path, (root / ".local" / "state" / "qk950-tool").string());
}

}  // namespace
