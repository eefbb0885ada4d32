/*
 * Checks a terminal run's firmware file and settings profile before the tracker is contacted, and
 * turns each problem into a message for the technician.
 */
#include "app/console/preflight.h"

#include "app/wizard.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/words.h"
#include "settings/profile_check.h"
#include "ymodem/image_kind.h"

namespace app::console {

// On success it sets the absolute path and the SHA-256 and leaves *error empty; on failure only
// *error is set.
bool CheckFirmware(const std::string& given, bool force, std::string* absolutePath, std::string* sha256,
                   std::string* error) {
    const std::string path = platform::AbsolutePath(given);
    // An empty result means the file could not be found, so the message names the path as given.
    if (path.empty()) {
        *error = platform::Say("не удаётся найти файл прошивки %1",
                               {platform::ShownPath(platform::WidePath(given))});
        return false;
    }
    const ymodem::ImageCheck check = ymodem::CheckImage(platform::WidePath(path));
    *error = check.problem;
    if (!error->empty()) return false;
    // A file recognised as some other kind blocks the run unless force is set, and the message
    // names the option that overrides it.
    if (!check.notFirmware.empty() && !force) {
        *error = platform::Say(
            "%1 — %2, а не образ прошивки: выберите файл прошивки (.dfu) или добавьте %3, "
            "чтобы отправить его всё равно",
            {platform::ShownPath(platform::WidePath(path)), check.notFirmware,
             std::string(ymodem::kForceImageOption)});
        return false;
    }
    *absolutePath = path;
    *sha256 = check.sha256;
    return true;
}

// Tells the profile check whether the mode is restore-settings; an empty error means success.
bool CheckProfile(const std::string& given, std::int32_t mode, std::string* absolutePath,
                  std::string* error) {
    *error = settings::NamedProfileProblem(given, mode == kRestoreSettings, absolutePath);
    return error->empty();
}

}  // namespace app::console
