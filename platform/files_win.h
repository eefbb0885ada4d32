// Paths at Windows' file calls, for platform/'s Windows files.
#pragma once

#include <string>

namespace platform {

// The path as the system's wide calls take it: the narrow form's lone surrogates kept (a name the system gave
// us reopens), and a path too long for the classic limit made absolute and given the \\?\ prefix, which lifts
// that limit where the system's long-path setting is off. Device names (\\.\COM5) and prefixed paths pass as
// they are.
std::u16string SystemPath(const std::string& path);

}  // namespace platform
