// Where the settings profile lives and how it is replaced. The profile is the only copy of a tracker's
// settings while its firmware is replaced, so a new one appears whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace settings {

// <per-user state folder>/back.pro, or empty (with the reason in *why) when no usable folder can be had.
std::string ProfilePath(std::string* why = nullptr);

// Writes `lines` as UTF-16 with a byte-order mark to a new file beside `profilePath`, puts it on the disk and
// renames it over the profile. On any failure the temporary file is removed and the profile is left exactly
// as it was; false then, with the reason in *why.
bool ReplaceProfile(const std::string& profilePath, const std::vector<std::u16string>& lines,
                    std::string* why = nullptr);

}  // namespace settings
