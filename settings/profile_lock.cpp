/*
 * Takes a profile's lock through the platform's run lock on <profile>.lock, created owner-only and
 * removed on release. Every way that can fail becomes the sentence left in *why.
 */
#include "settings/profile_lock.h"

#include <utility>

#include "platform/words.h"

namespace settings {

namespace {
constexpr const char* kLockSuffix = ".lock";
}  // namespace

std::unique_ptr<ProfileLock> ProfileLock::Take(const std::string& profilePath, const std::string& port,
                                               bool readOnly, std::string* why) {
    using Step = platform::HeldLock::Result::Step;
    platform::HeldLock::Result taken = platform::HeldLock::TryAcquire(
        profilePath + kLockSuffix, port, {.createMode = 0600, .removeOnRelease = true});
    if (taken.lock) return std::unique_ptr<ProfileLock>(new ProfileLock(std::move(taken.lock)));
    // A busy lock names its holder by the port the holder noted; an empty note becomes the words
    // for another port.
    if (taken.busy) {
        *why = platform::Say(
            kProfileInUse, {profilePath, taken.heldBy.empty() ? platform::Say(kAnotherPort) : taken.heldBy});
    } else if (!taken.notOurs.empty()) {
        *why = platform::Say(kProfileNotLockable, {profilePath, taken.notOurs});
    } else if (taken.failed == Step::Open && readOnly && taken.placeReadOnly) {
        // A read-only run whose lock file cannot be opened in a read-only folder goes ahead with a
        // ProfileLock that holds no lock.
        return std::unique_ptr<ProfileLock>(new ProfileLock(nullptr));
    } else if (taken.failed == Step::Open) {
        *why = platform::Say(kProfileNotLockable, {profilePath, taken.systemError});
    } else if (taken.failed == Step::Lock) {
        *why = platform::Say(kProfileLockFailed, {profilePath, taken.systemError});
    } else {
        *why = platform::Say(
            "не удаётся заблокировать профиль настроек %1: его файл блокировки всё время исчезает",
            {profilePath});
    }
    return nullptr;
}

}  // namespace settings
