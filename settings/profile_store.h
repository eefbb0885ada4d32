// Where the settings profile lives and how it is replaced. The profile is the only copy of a tracker's
// settings while its firmware is replaced, so a new one appears whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace settings {

// The profile the terminal wizard was told to use with --profile FILE (an absolute path, in the file system's
// bytes); empty for the default. Written by the UI thread before the sequence starts; read by the workers.
extern std::string g_namedProfile;

// The named profile, else <per-user state folder>/back.pro; empty (with the reason in *why) when no usable
// folder can be had.
std::string ProfilePath(std::string* why = nullptr);

// How many earlier profiles are kept beside the profile.
inline constexpr int kKeptGenerations = 10;

// What became of the profile that a replacement replaced.
struct ReplacedProfile {
    bool existed = false;    // there was a profile before
    bool unchanged = false;  // ... and it held exactly the new lines: nothing to keep
    std::string keptAs;      // ... otherwise the generation that now holds it
};

// Writes `lines` as UTF-16 with a byte-order mark to a new file beside `profilePath`, puts it on the disk and
// renames it over the profile. The profile it replaces is kept first as a dated generation beside it
// (back.pro -> back-20261212-153000.pro, dated when it was written), and only the newest kKeptGenerations
// are kept, by the files' own modification times; the generation just kept is never the one pruned. Temporary
// files that an interrupted run of ours left beside the profile are removed.
//
// On any failure (the old profile could not be kept either) the temporary file is removed and the profile
// is left exactly as it was; false then, with the reason in *why.
bool ReplaceProfile(const std::string& profilePath, const std::vector<std::u16string>& lines,
                    std::string* why = nullptr, ReplacedProfile* replaced = nullptr);

// The generations kept beside `profilePath`, oldest first by modification time (full paths).
std::vector<std::string> ProfileGenerations(const std::string& profilePath);

}  // namespace settings
