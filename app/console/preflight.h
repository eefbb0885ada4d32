// The checks of a terminal run's input, made before the tracker is touched: a wrong file costs the
// technician nothing but a corrected command line.
#pragma once

#include <cstdint>
#include <string>

namespace app::console {

// The image the run will send, as an absolute path, and its SHA-256; or false with the reason. An image that
// is plainly no firmware (a picture, a document...) is refused unless `force`.
bool CheckFirmware(const std::string& given, bool force, std::string* absolutePath, std::string* sha256,
                   std::string* error);

// The profile named with --profile, as an absolute path; or false with the reason.
bool CheckProfile(const std::string& given, std::int32_t mode, std::string* absolutePath, std::string* error);

}  // namespace app::console
