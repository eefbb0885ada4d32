/*
 * Finds or creates the folder that keeps the settings profile and checks it before handing it out.
 * The base is XDG_STATE_HOME when absolute, else the home folder's .local/state; MakeFolders
 * creates each missing level, then lstat checks that the final folder is a real directory owned by
 * the effective user, and any group or other access is removed.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/profile_folder.h"
#include "platform/words.h"

namespace platform {
namespace {

std::string HomeFolder() {
    // A HOME that is not absolute is passed over for the password entry of the real user; empty
    // when neither gives one.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return std::string();
}

// mkdir -p with mode 0700 for what it creates.
bool MakeFolders(const std::string& path, std::string* error) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Takes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a", then
        // "/a/b".
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = Say(kCannotCreateFolder, {partial, std::strerror(errno)});
            return false;
        }
    }
    return true;
}

}  // namespace

ProfileFolder SettingsProfileFolder() {
    ProfileFolder result;
    std::string base;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            result.error =
                Say("нет домашней папки, чтобы хранить профиль настроек: задайте HOME или XDG_STATE_HOME");
            return result;
        }
        base = home + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string folder = base + "/qk950-tool";
    if (!MakeFolders(folder, &result.error)) return result;

    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        result.error = Say(kCannotExamineFolder, {folder, std::strerror(errno)});
        return result;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        result.error = Say(kNotPlainFolder, {folder});
        return result;
    }
    if (st.st_uid != ::geteuid()) {
        result.error =
            Say("%1 принадлежит другому пользователю: удалите её или задайте XDG_STATE_HOME своей папкой",
                {folder});
        return result;
    }
    // 077 is the group and other bits: a folder at 0755 becomes 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        result.error =
            Say("не удаётся закрыть %1 для всех, кроме владельца (%2)", {folder, std::strerror(errno)});
        return result;
    }
    result.ok = true;
    result.path = folder;
    return result;
}

}  // namespace platform
