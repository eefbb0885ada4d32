// The UTF-8 pieces that the text conversions of both systems share (platform/text.h has the conversions
// themselves); for platform/ only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates, nothing above
// U+10FFFF) within `left` bytes, or 0.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left);
void AppendUtf8(std::string& out, char32_t c);

// Like Utf8 and Utf16, but a lone surrogate is carried as its own three-byte form and back: Windows takes
// file names that are not well-formed UTF-16, and such a path must still name the same file.
std::string Wtf8(std::u16string_view wide);
std::u16string FromWtf8(std::string_view wtf8);

}  // namespace platform
