// One run at a time per settings profile. Two runs that backed up into one back.pro would each restore the
// other tracker's settings and lose their own, so a run that uses a profile holds it from before the backup
// to after the restore, and a second run is refused before it touches its tracker.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/run_lock.h"

namespace settings {

// The refusals of a profile that cannot be had, the same on every system: %1 the profile, %2 the other run's
// port or the system's error.
inline constexpr std::string_view kProfileInUse =
    "профиль настроек %1 занят запуском на %2: дождитесь, пока тот запуск закончится,"
    " или дайте каждому запуску свой профиль через --profile ФАЙЛ";
inline constexpr std::string_view kProfileNotLockable =
    "не удаётся заблокировать профиль настроек %1 (%2): проверьте, что его папка есть и в неё можно писать";
inline constexpr std::string_view kProfileLockFailed = "не удаётся заблокировать профиль настроек %1 (%2)";
// Where the other run's port is not known.
inline constexpr std::string_view kAnotherPort = "другом порту";

class ProfileLock {
public:
    // Takes the profile at `profilePath` for this run, noting `port` as the holder for the message another
    // run gets. Empty, with a sentence naming the holder's port and what to do in *why, when another run
    // holds it or the lock cannot be made. A run that only reads the profile (`readOnly`) goes ahead without
    // a lock where its folder cannot be written to, as nobody can replace the profile there either.
    //
    // The lock is the system's (a run lock of platform/'s), so a killed run's lock goes with its process;
    // the lock file (<profile>.lock) is removed when the lock is released.
    static std::unique_ptr<ProfileLock> Take(const std::string& profilePath, const std::string& port,
                                             bool readOnly, std::string* why);

    ~ProfileLock() = default;
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

private:
    explicit ProfileLock(std::unique_ptr<platform::HeldLock> held) : held_(std::move(held)) {}
    std::unique_ptr<platform::HeldLock> held_;  // none where a read-only profile goes without a lock
};

}  // namespace settings
