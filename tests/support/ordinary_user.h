// Runs a check as an ordinary user. Root reads and writes through every file mode, so a fault that only
// another user would meet (a lock file left 0600, a line that could not be written) hides from a test run as
// root; such a check runs in a child process as `nobody` then, and as the user itself otherwise.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testing_support {

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// The uid a root test hands its checks to; -1 when the system has no `nobody`.
inline uid_t OrdinaryUid() {
    const passwd* pw = ::getpwnam("nobody");
    return pw == nullptr ? static_cast<uid_t>(-1) : pw->pw_uid;
}

// Runs `check` in a child process under an ordinary uid (as `nobody` when this test runs as root) and returns
// the child's exit status: `check`'s result, or 99 when the uid could not be taken. The child sees only what
// `nobody` may: the folders it needs must be open to all.
inline int AsOrdinaryUser(const std::function<int()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return 98;
    if (child == 0) {
        if (RunningAsRoot()) {
            const uid_t uid = OrdinaryUid();
            if (uid == static_cast<uid_t>(-1) || ::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 ||
                ::setuid(uid) != 0) {
                ::_exit(99);
            }
        }
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 97;
    return WEXITSTATUS(status);
}

}  // namespace testing_support
