// One run at a time per settings profile. Two runs that backed up into one back.pro would each restore the
// other tracker's settings and lose their own, so a run that uses a profile holds it from before the backup
// to after the restore, and a second run is refused before it touches its tracker.
#pragma once

#include <memory>
#include <string>

namespace settings {

class ProfileLock {
public:
    // Takes the profile at `profilePath` for this run, noting `port` as the holder for the message another
    // run gets. Empty, with a sentence naming the holder's port and what to do in *why, when another run
    // holds it or the lock cannot be made. A run that only reads the profile (`readOnly`) goes ahead without
    // a lock where its folder cannot be written to, as nobody can replace the profile there either.
    //
    // The lock is the system's (flock), so a killed run's lock goes with its process; the lock file
    // (<profile>.lock) is removed when the lock is released.
    static std::unique_ptr<ProfileLock> Take(const std::string& profilePath, const std::string& port,
                                             bool readOnly, std::string* why);

    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

private:
    ProfileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace settings
