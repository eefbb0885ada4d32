// Windows' own side of the platform layer: port names from real friendly names, text and paths that Windows
// allows, the profile folder, and the profile's replacement and lock there.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/language.h"
#include "app/port_list.h"
#include "platform/files.h"
#include "platform/files_win.h"
#include "platform/profile_folder.h"
#include "platform/serial_device.h"
#include "platform/text.h"
#include "settings/profile_lock.h"
#include "settings/profile_store.h"
#include "settings/stdio_file_ex.h"

namespace {

// A private folder under %TEMP% whose name holds what a code page would lose: Cyrillic, CJK and an emoji.
// (Windows' own file systems take a lone surrogate too, but wine cannot name one on a Unix file system; the
// narrow form that carries it is tested on its own below.)
class OddFolder {
public:
    OddFolder() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        std::u16string name(reinterpret_cast<const char16_t*>(temp), n);
        name += u"qk950 \u041f\u0440\u043e\u0444\u0438\u043b\u044c \u8bbe\u7f6e \U0001F4E1 ";
        name += platform::Utf16(std::to_string(::GetCurrentProcessId()));
        wide_ = name;
        ::CreateDirectoryW(reinterpret_cast<LPCWSTR>(wide_.c_str()), nullptr);
        path_ = platform::FileSystemPath(wide_);
    }
    ~OddFolder() {
        for (const std::string& entry : platform::FolderEntries(path_)) {
            const std::string inner = path_ + "\\" + entry;
            if (platform::Examine(inner).kind == platform::PathInfo::Kind::Folder) {
                for (const std::string& e : platform::FolderEntries(inner))
                    platform::RemoveFile(inner + "\\" + e);
                ::RemoveDirectoryW(reinterpret_cast<LPCWSTR>(platform::WidePath(inner).c_str()));
            } else {
                platform::RemoveFile(inner);
            }
        }
        ::RemoveDirectoryW(reinterpret_cast<LPCWSTR>(wide_.c_str()));
    }
    const std::string& path() const { return path_; }
    const std::u16string& wide() const { return wide_; }

private:
    std::u16string wide_;
    std::string path_;
};

TEST(WindowsPortNames, FriendlyNamesOfRealAdapters) {
    struct Case {
        const char* friendlyName;
        const char* port;  // nullptr: not listed
    };
    const Case cases[] = {
        {"USB Serial Port (COM5)", "COM5"},
        {"Prolific USB-to-Serial Comm Port (COM3)", "COM3"},
        {"Communications Port (COM1)", "COM1"},
        {"Silicon Labs CP210x USB to UART Bridge (COM7)", "COM7"},
        {"USB-SERIAL CH340 (COM12)", "COM12"},
        {"Prolific USB-to-Serial Comm Port", nullptr},                // matches, but names no port
        {"Intel(R) Active Management Technology - SOL (COM4)", "R"},  // the first "(" ... ")" decides
        {"Standard PS/2 Keyboard", nullptr},
        {"usb serial port (com5)", nullptr},  // case-sensitive, like the names themselves
    };
    for (const Case& c : cases) {
        const auto ports = app::PortsFromFriendlyNames({c.friendlyName});
        if (c.port != nullptr) {
            ASSERT_EQ(ports.size(), 1u) << c.friendlyName;
            EXPECT_EQ(ports[0].port, c.port) << c.friendlyName;
        } else {
            EXPECT_TRUE(ports.empty()) << c.friendlyName;
        }
    }
}

TEST(WindowsPortNames, RegisteredPortsWhenTheDeviceListGivesNone) {
    const std::vector<std::string> registered = {"COM3", "COM12", ""};
    // Devices without a port among them (as wine lists): the registered names, in number order.
    auto ports = app::PortsFromFriendlyNamesOrRegistered({"Standard PS/2 Keyboard"}, registered);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].port, "COM3");
    EXPECT_EQ(ports[1].port, "COM12");
    EXPECT_EQ(ports[0].friendlyName, "Serial port (COM3)");
    // A port among the devices: the device list alone, as it has the friendly names.
    ports = app::PortsFromFriendlyNamesOrRegistered({"USB Serial Port (COM5)"}, registered);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].port, "COM5");
    EXPECT_TRUE(app::PortsFromFriendlyNamesOrRegistered({}, {}).empty());
}

TEST(WindowsPortNames, DevicePaths) {
    EXPECT_EQ(platform::DevicePathForPort("COM5"), "\\\\.\\COM5");
    EXPECT_EQ(platform::DevicePathForPort("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(platform::DevicePathForPort("\\\\.\\COM3"), "\\\\.\\COM3");
    // The namespace is for the system's calls; messages name the port as the technician does.
    platform::SerialError error;
    EXPECT_EQ(platform::OpenSerialDevice(platform::DevicePathForPort("COM242"), &error), nullptr);
    EXPECT_EQ(error.text.rfind("COM242: ", 0), 0u) << error.text;
}

TEST(WindowsText, EveryFileNameSurvivesTheNarrowForm) {
    const std::u16string names[] = {
        u"C:\\\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0430\\image.dfu",
        u"\U0001F4E1 \u8bbe\u7f6e.dfu",
        std::u16string(u"lone ") + static_cast<char16_t>(0xDC80) + u" low",
        std::u16string(u"lone ") + static_cast<char16_t>(0xD83D) + u" high at the end" +
            static_cast<char16_t>(0xD83D),
    };
    for (const std::u16string& name : names) {
        EXPECT_EQ(platform::WidePath(platform::FileSystemPath(name)), name);
    }
    EXPECT_EQ(platform::Utf8(u"\u041f"), "\xD0\x9F");
    // Bytes that are no UTF-8 at all become U+FFFD, one each.
    EXPECT_EQ(platform::Utf16("a\xFF\xC0z"), u"a\uFFFD\uFFFDz");
    EXPECT_EQ(platform::ShownPath(u"a\x1b[2Jb"), "a?[2Jb");
}

TEST(WindowsFiles, OpenReplaceAndExamineUnderAnOddName) {
    OddFolder folder;
    const std::string file = folder.path() + "\\back.pro";
    platform::File written = platform::OpenFile(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(written) << file;
    ASSERT_TRUE(written.WriteAll("a\nb", 3));  // binary: no CR is added
    EXPECT_TRUE(platform::SyncFile(written.Descriptor()));
    EXPECT_TRUE(written.Close());
    EXPECT_FALSE(platform::OpenFile(file, O_WRONLY | O_CREAT | O_EXCL, 0600));  // never over a file

    const platform::PathInfo info = platform::Examine(file);
    EXPECT_EQ(info.kind, platform::PathInfo::Kind::File);
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(platform::Examine(folder.path()).kind, platform::PathInfo::Kind::Folder);
    EXPECT_EQ(platform::Examine(folder.path() + "\\missing").kind, platform::PathInfo::Kind::Missing);

    // A rename over an existing file replaces it (the C library's rename would refuse).
    const std::string other = folder.path() + "\\new";
    std::FILE* f = platform::OpenStream(other, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    ASSERT_TRUE(platform::RenameReplacing(other, file));
    EXPECT_EQ(platform::Examine(file).size, 3u);
    EXPECT_EQ(platform::Examine(other).kind, platform::PathInfo::Kind::Missing);
    EXPECT_EQ(platform::FolderEntries(folder.path()), std::vector<std::string>{"back.pro"});
}

// A file opened to be read (the image, for the whole upload) may be read by others meanwhile but not written
// (a build copied over it would send a mix that passes every block's CRC), and one being written is not
// opened.
TEST(WindowsFiles, AnImageBeingSentCanBeReadButNotWritten) {
    OddFolder folder;
    const std::string path = folder.path() + "\\image.dfu";
    const std::u16string wide = platform::WidePath(path);
    const auto* name = reinterpret_cast<LPCWSTR>(wide.c_str());
    std::FILE* f = platform::OpenStream(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("image", f);
    std::fclose(f);
    {
        const platform::File sending = platform::OpenFile(path, O_RDONLY);
        ASSERT_TRUE(sending);
        HANDLE reader = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
        HANDLE writer = ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    }
    HANDLE writer = ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::OpenFile(path, O_RDONLY)) << "opened while another program writes it";
    ::CloseHandle(writer);
}

TEST(WindowsFiles, LongPathsGetThePrefixTheSystemNeeds) {
    const std::string deep = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b') + "\\image.dfu";
    struct Case {
        std::string given;
        std::u16string wanted;
    };
    const Case cases[] = {
        {"C:\\short\\image.dfu", u"C:\\short\\image.dfu"},
        {"\\\\.\\COM5", u"\\\\.\\COM5"},
        {deep, u"\\\\?\\" + platform::WidePath(deep)},
        // Forward slashes and dots, which the prefixed form no longer resolves, are resolved first.
        {"C:/" + std::string(150, 'a') + "/./x/../" + std::string(150, 'b') + "/image.dfu",
         u"\\\\?\\" + platform::WidePath(deep)},
        {"\\\\server\\share\\" + std::string(250, 'c'),
         u"\\\\?\\UNC\\server\\share\\" + platform::WidePath(std::string(250, 'c'))},
        {"\\\\?\\" + deep, u"\\\\?\\" + platform::WidePath(deep)},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SystemPath(c.given), c.wanted) << c.given;
}

// A name with a lone surrogate is that name at the system, never the name a UTF-8 decoder makes of its narrow
// form (U+FFFD in its place), which is another file.
TEST(WindowsFiles, ALoneSurrogateReachesTheSystemAsItIs) {
    OddFolder folder;
    const std::u16string lone = folder.wide() + u"\\x" + static_cast<char16_t>(0xDC80) + u".dfu";
    const std::string path = platform::FileSystemPath(lone);
    EXPECT_EQ(platform::SystemPath(path), lone);
    const std::u16string decoy = platform::Utf16(path);
    ASSERT_NE(decoy, lone);
    HANDLE other = ::CreateFileW(reinterpret_cast<LPCWSTR>(decoy.c_str()), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ::CloseHandle(other);
    EXPECT_FALSE(platform::OpenFile(path, O_RDONLY));
    EXPECT_FALSE(platform::FileExists(path));
    EXPECT_EQ(platform::Examine(path).kind, platform::PathInfo::Kind::Missing);
    EXPECT_FALSE(platform::RemoveFile(path));
    EXPECT_TRUE(platform::FileExists(platform::FileSystemPath(decoy)));
}

// Every file call of ours, on a file whose path is longer than the classic 260 characters.
TEST(WindowsFiles, AFileUnderAPathOfThreeHundredCharacters) {
    OddFolder folder;
    const std::string outer = folder.path() + "\\" + std::string(120, 'a');
    const std::string inner = outer + "\\" + std::string(120, 'b');
    for (const std::string& f : {outer, inner})
        ASSERT_TRUE(::CreateDirectoryW(reinterpret_cast<LPCWSTR>(platform::SystemPath(f).c_str()), nullptr));
    const std::string file = inner + "\\image.dfu";
    ASSERT_GT(file.size(), 300u);

    platform::File written = platform::OpenFile(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(written) << std::strerror(errno);
    ASSERT_TRUE(written.WriteAll("image", 5));
    EXPECT_TRUE(platform::IsSameFile(written.Descriptor(), file));
    EXPECT_TRUE(written.Close());
    EXPECT_TRUE(platform::FileExists(file));
    EXPECT_EQ(platform::Examine(file).size, 5u);
    EXPECT_EQ(platform::FolderEntries(inner), std::vector<std::string>{"image.dfu"});
    std::FILE* stream = platform::OpenStream(file, "rb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    EXPECT_TRUE(platform::RenameReplacing(file, inner + "\\renamed.dfu"));
    EXPECT_TRUE(platform::RemoveFile(inner + "\\renamed.dfu"));
    for (const std::string& f : {inner, outer})
        EXPECT_TRUE(::RemoveDirectoryW(reinterpret_cast<LPCWSTR>(platform::SystemPath(f).c_str())));
}

// The installer's choice: the user's over the machine's, and only a language the program speaks. A key of the
// test's own, so that the program's runs in the same prefix keep theirs.
TEST(WindowsLanguage, TheInstallersChoiceFromTheRegistry) {
    const std::u16string key =
        u"Software\\qk950-tool-test-" + platform::Utf16(std::to_string(::GetCurrentProcessId()));
    const auto* k = reinterpret_cast<LPCWSTR>(key.c_str());
    auto set = [k](HKEY root, const wchar_t* value) {
        ASSERT_EQ(::RegSetKeyValueW(root, k, L"Language", REG_SZ, value,
                                    static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    };
    EXPECT_EQ(app::RecordedLanguage(key), "");
    set(HKEY_LOCAL_MACHINE, L"zh_CN");
    EXPECT_EQ(app::RecordedLanguage(key), "zh_CN");
    set(HKEY_CURRENT_USER, L"en");
    EXPECT_EQ(app::RecordedLanguage(key), "en");
    for (const wchar_t* unknown : {L"de", L"en\u00e9", L"a language name longer than the buffer"}) {
        set(HKEY_CURRENT_USER, unknown);
        EXPECT_EQ(app::RecordedLanguage(key), "zh_CN")
            << "user's value " << platform::Utf8(reinterpret_cast<const char16_t*>(unknown));
    }
    ::RegDeleteKeyW(HKEY_CURRENT_USER, k);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, k);
}

TEST(WindowsProfile, FolderUnderLocalAppDataAndReplacementThere) {
    OddFolder folder;
    const std::u16string saved = [] {
        const wchar_t* v = ::_wgetenv(L"LOCALAPPDATA");
        return v != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(v)) : std::u16string();
    }();
    ASSERT_EQ(::_wputenv_s(L"LOCALAPPDATA", reinterpret_cast<const wchar_t*>(folder.wide().c_str())), 0);
    const platform::ProfileFolder profileFolder = platform::SettingsProfileFolder();
    ::_wputenv_s(L"LOCALAPPDATA", reinterpret_cast<const wchar_t*>(saved.c_str()));
    ASSERT_TRUE(profileFolder.ok) << profileFolder.error;
    EXPECT_EQ(profileFolder.path, folder.path() + "\\qk950-tool");
    EXPECT_EQ(platform::Examine(profileFolder.path).kind, platform::PathInfo::Kind::Folder);

    const std::string profile = profileFolder.path + "\\back.pro";
    const std::vector<std::u16string> first = {
        u"FRS,FennicTekQK-715,1,0,SMS=\u041f\u0440\u0438\u0432\u0435\u0442*QQ!\r\n"};
    const std::vector<std::u16string> second = {u"FRS,FennicTekQK-715,1,0,A1=5*QQ!\r\n"};
    std::string why;
    ASSERT_TRUE(settings::ReplaceProfile(profile, first, &why)) << why;
    settings::ReplacedProfile replaced;
    ASSERT_TRUE(settings::ReplaceProfile(profile, second, &why, &replaced)) << why;
    EXPECT_TRUE(replaced.existed);
    EXPECT_FALSE(replaced.keptAs.empty());
    EXPECT_EQ(settings::ProfileGenerations(profile), std::vector<std::string>{replaced.keptAs});

    for (const auto& [path, lines] : {std::pair{profile, second}, std::pair{replaced.keptAs, first}}) {
        settings::CStdioFileEx file;
        ASSERT_TRUE(file.Open(platform::WidePath(path),
                              settings::CStdioFileEx::modeRead | settings::CStdioFileEx::typeText));
        std::u16string line;
        ASSERT_TRUE(file.ReadString(line));
        EXPECT_EQ(line, lines[0]);
        EXPECT_FALSE(file.ReadString(line));
    }
    // The profile folder holds the profile and its generation, and no temporary was left behind.
    EXPECT_EQ(platform::FolderEntries(profileFolder.path).size(), 2u);
}

TEST(WindowsProfile, OneRunAtATimeAndAKilledRunsLockGoesWithIt) {
    OddFolder folder;
    const std::string profile = folder.path() + "\\back.pro";
    std::string why;
    auto held = settings::ProfileLock::Take(profile, "COM5", false, &why);
    ASSERT_TRUE(held) << why;
    auto second = settings::ProfileLock::Take(profile, "COM7", false, &why);
    EXPECT_FALSE(second);
    EXPECT_NE(why.find("COM5"), std::string::npos) << why;
    held.reset();
    EXPECT_EQ(platform::Examine(profile + ".lock").kind, platform::PathInfo::Kind::Missing);
    EXPECT_TRUE(settings::ProfileLock::Take(profile, "COM7", false, &why)) << why;
}

}  // namespace
