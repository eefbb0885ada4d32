// Replacing the settings profile: earlier profiles kept as generations, leftovers of interrupted runs
// removed, and one run at a time per profile.
#include "settings/profile_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "settings/profile_lock.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::TempFolder;

std::vector<std::string> Entries(const TempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::u16string> Lines(const std::string& ascii) {
    return {std::u16string(ascii.begin(), ascii.end()) + u"\r\n"};
}

// Dates a file as if it had been written at `when`.
void Date(const std::string& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ProfileStore, EachReplacementKeepsThePreviousProfileAndTheNewestTenStay) {
    TempFolder folder;
    const std::string profile = folder.Path("back.pro");
    const std::string other = folder.Write("back-notes.pro", "not a generation of ours");

    settings::ReplacedProfile replaced;
    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("first"), nullptr, &replaced));
    EXPECT_FALSE(replaced.existed);
    std::vector<std::string> contents = {folder.Read("back.pro")};
    const std::time_t base = 1'800'000'000;
    for (int i = 1; i <= 12; ++i) {
        Date(profile, base + (i % 3 == 0 ? i - 1 : i) * 60);  // two profiles written in the same second
        ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("run " + std::to_string(i)), nullptr, &replaced));
        EXPECT_TRUE(replaced.existed);
        ASSERT_FALSE(replaced.keptAs.empty());
        std::string kept = replaced.keptAs.substr(folder.path().size() + 1);
        EXPECT_EQ(folder.Read(kept), contents.back()) << kept;
        contents.push_back(folder.Read("back.pro"));
    }
    const auto generations = settings::ProfileGenerations(profile);
    ASSERT_EQ(generations.size(), static_cast<std::size_t>(settings::kKeptGenerations));
    // The oldest went first; the newest generation holds the profile the last run replaced.
    EXPECT_EQ(folder.Read(generations.back().substr(folder.path().size() + 1)), contents[11]);
    EXPECT_EQ(folder.Read(generations.front().substr(folder.path().size() + 1)), contents[2]);
    EXPECT_TRUE(std::filesystem::exists(other));

    // A backup that gives the same profile again keeps no copy of it, so repeats cannot push out older ones.
    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("run 12"), nullptr, &replaced));
    EXPECT_TRUE(replaced.unchanged);
    EXPECT_TRUE(replaced.keptAs.empty());
    EXPECT_EQ(settings::ProfileGenerations(profile), generations);
}

// The name a generation of a profile written at `when` gets, and its -2, -3... in the same second.
std::string GenerationName(std::time_t when, int n) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string("back-") + stamp + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".pro";
}

// A clock that was once years ahead left generations whose names and times lie in the future; the
// generation just kept is still there afterwards, and ten stay.
TEST(ProfileStore, GenerationJustKeptIsNeverPrunedWhateverTheOthersSay) {
    TempFolder folder;
    const std::string profile = folder.Path("back.pro");
    const std::time_t ahead = 1'900'000'000;  // 2030
    for (int i = 0; i < settings::kKeptGenerations; ++i)
        Date(folder.Write(GenerationName(ahead + i * 60, 1), "from the future " + std::to_string(i)),
             ahead + i * 60);
    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("today's")));
    Date(profile, 1'800'000'000);

    settings::ReplacedProfile replaced;
    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("after the upgrade"), nullptr, &replaced));

    ASSERT_FALSE(replaced.keptAs.empty());
    EXPECT_TRUE(std::filesystem::exists(replaced.keptAs));
    const auto generations = settings::ProfileGenerations(profile);
    EXPECT_EQ(generations.size(), static_cast<std::size_t>(settings::kKeptGenerations));
    // The oldest of the others went.
    EXPECT_FALSE(std::filesystem::exists(folder.Path(GenerationName(ahead, 1))));
}

// The profile that is about to be replaced may hold the only good copy of a tracker's settings: when it
// cannot be kept, nothing replaces it.
TEST(ProfileStore, PreviousProfileThatCannotBeKeptIsNotReplaced) {
    TempFolder folder;
    const std::string profile = folder.Path("back.pro");
    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("the only good settings")));
    const std::time_t written = 1'800'000'000;
    Date(profile, written);
    const std::string before = folder.Read("back.pro");
    for (int n = 1; n <= 100; ++n) folder.Write(GenerationName(written, n), "every name taken");

    std::string why;
    EXPECT_FALSE(settings::ReplaceProfile(profile, Lines("factory settings"), &why));

    EXPECT_EQ(folder.Read("back.pro"), before);
    EXPECT_NE(why.find("сохранить прежний профиль"), std::string::npos) << why;
}

// A new profile is on the disk before it takes the old one's place: a power cut just after the rename must
// not leave an empty file where the settings were.
TEST(ProfileStore, NewProfileIsPutOnTheDiskBeforeItIsRenamed) {
    TempFolder folder;
    const std::uint64_t before = platform::FilesSynced();
    ASSERT_TRUE(settings::ReplaceProfile(folder.Path("back.pro"), Lines("settings")));
    EXPECT_GE(platform::FilesSynced(), before + 1);
}

// A run killed while it replaced the profile leaves its temporary file; the next replacement removes it, and
// nothing that merely looks like one.
TEST(ProfileStore, InterruptedReplacementIsCleanedUpByTheNext) {
    TempFolder folder;
    const std::string profile = folder.Path("back.pro");
    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("before")));
    // What a replacement leaves when it is killed after creating its temporary file.
    folder.Write("back.pro.new-0123456789ab", "half a profile");
    folder.Write("back.pro.new-tooshort", "someone else's");
    folder.Write("other.pro.new-0123456789ab", "another profile's");
    // Named like ours but not a plain file: removing the link would be acting on a name someone else chose.
    std::filesystem::create_symlink(folder.Write("victim", "kept"), folder.Path("back.pro.new-ba5eba11c0de"));

    ASSERT_TRUE(settings::ReplaceProfile(profile, Lines("after")));

    const auto entries = Entries(folder);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "back.pro.new-0123456789ab"), 0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "back.pro.new-tooshort"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "other.pro.new-0123456789ab"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "back.pro.new-ba5eba11c0de"), 1);
    EXPECT_EQ(folder.Read("victim"), "kept");
}

TEST(ProfileLock, OneRunAtATimeAndAKilledHolderBlocksNobody) {
    TempFolder folder;
    const std::string profile = folder.Path("back.pro");
    std::string why;
    auto first = settings::ProfileLock::Take(profile, "/dev/ttyUSB0", false, &why);
    ASSERT_TRUE(first) << why;

    EXPECT_FALSE(settings::ProfileLock::Take(profile, "/dev/ttyUSB1", false, &why));
    EXPECT_NE(why.find("занят запуском на /dev/ttyUSB0"), std::string::npos) << why;
    EXPECT_NE(why.find("--profile"), std::string::npos) << why;
    // Another profile is another lock.
    EXPECT_TRUE(settings::ProfileLock::Take(folder.Path("tracker-2.pro"), "/dev/ttyUSB1", false, &why))
        << why;

    first.reset();
    EXPECT_FALSE(std::filesystem::exists(profile + ".lock"));

    // A holder killed without a chance to clean up leaves its lock file, not its lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string ignored;
        auto held = settings::ProfileLock::Take(profile, "/dev/ttyACM0", false, &ignored);
        const char c = held ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(settings::ProfileLock::Take(profile, "/dev/ttyUSB1", false, &why));
    EXPECT_NE(why.find("/dev/ttyACM0"), std::string::npos) << why;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(std::filesystem::exists(profile + ".lock"));
    EXPECT_TRUE(settings::ProfileLock::Take(profile, "/dev/ttyUSB1", false, &why)) << why;
}

// A folder nobody may write to: a run that only reads the profile goes ahead without a lock (nobody can
// replace the profile there either), one that would write it is told what to check. Root writes through the
// folder's mode, so an ordinary user runs it.
TEST(ProfileLock, AReaderGoesAheadInAFolderNobodyMayWriteToAndAWriterIsTold) {
    TempFolder folder;
    const std::string profile = folder.Write("back.pro", "FRS\r\n");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    const int status = testing_support::AsOrdinaryUser([&profile] {
        std::string why;
        if (!settings::ProfileLock::Take(profile, "/dev/ttyUSB0", true, &why)) return 1;
        if (settings::ProfileLock::Take(profile, "/dev/ttyUSB0", false, &why)) return 2;
        return why.find(profile) != std::string::npos && why.find("--profile") == std::string::npos ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "1: the reader refused, 2: the writer locked, 3: the writer's message";
    EXPECT_FALSE(std::filesystem::exists(profile + ".lock"));
    ::chmod(folder.path().c_str(), 0700);
}

}  // namespace
