// SPDX-License-Identifier: MIT
// Byte strings for expectations and hand-made inputs: bytes from a list of
// values, little-endian fields written and read back, and a "37 4E 02 ..."
// dump for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace marvek::testing {

std::string ByteString(std::initializer_list<int> values);
std::string HexDump(const std::string& bytes);

// The low 16 or 32 bits of value, least significant byte first.
std::string Le16(long long value);
std::string Le32(long long value);

// bytes with those at offset at replaced by replacement: the way damaged
// inputs are made from what the real writer wrote.
std::string Changed(std::string bytes, std::size_t at, const std::string& replacement);

// The field of that width at offset at; throws std::out_of_range past the end.
std::uint16_t Le16At(const std::string& bytes, std::size_t at);
std::int32_t Le32At(const std::string& bytes, std::size_t at);

}  // namespace marvek::testing
