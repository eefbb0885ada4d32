// SHA-256 of a byte string, as lower-case hex: the fingerprint of a received image in the tracker's summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace sim
