// SHA-256, as lower-case hex: the fingerprint that names an exact image file (in the summary, in a support
// call) and lets an upload check that the file it sends is still the one that was checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// For data that arrives in pieces (a file read block by block): Add() each piece in order, then Hex() once.
class Sha256 {
public:
    Sha256();
    void Add(const std::uint8_t* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards (Add/Hex again give no meaningful
    // result).
    std::string Hex();

private:
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t total_ = 0;
};

std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace platform
