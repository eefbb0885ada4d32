// Regular files on Windows: the kind is read from the file's attributes before anything opens it, so a
// device or a pipe name is refused without waiting on it.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/regular_file.h"
#include "platform/words.h"

namespace platform {

namespace {

std::string Refusal(const std::string& path, const std::string& what, const PathInfo& info) {
    if (info.kind == PathInfo::Kind::Missing) {
        if (info.error == ENOENT) return Say(kMissingRefusal, {Say(what), path});
        return Say(kUnreadable, {Say(what), path, std::strerror(info.error)});
    }
    if (info.kind == PathInfo::Kind::Folder) return Say(kFolderRefusal, {Say(what), path});
    return Say(kNotRegularRefusal, {Say(what), path});
}

}  // namespace

File OpenRegularFileForReading(const std::string& path, const std::string& what, std::string* why,
                               bool followLinks) {
    const PathInfo info = Examine(path, followLinks);
    if (info.kind != PathInfo::Kind::File) {
        if (why != nullptr) *why = Refusal(path, what, info);
        return File();
    }
    File file = OpenFile(path, O_RDONLY);
    if (!file && why != nullptr) {
        const int err = errno;
        *why = Say(err == EACCES ? kUnreadableForRights : kUnreadable, {Say(what), path, std::strerror(err)});
    }
    return file;
}

bool IsRegularFile(const std::string& path, const std::string& what, std::string* why) {
    const PathInfo info = Examine(path);
    if (info.kind == PathInfo::Kind::File) return true;
    if (why != nullptr) *why = Refusal(path, what, info);
    return false;
}

}  // namespace platform
