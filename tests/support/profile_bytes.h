// Bytes of a settings profile as the tests write and expect them: UTF-16LE after a byte-order mark.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// UTF-16LE bytes of ASCII text.
inline std::string Utf16Le(std::string_view ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// The mark that a profile starts with.
inline const std::string kMark("\xFF\xFE", 2);

}  // namespace testing_support
