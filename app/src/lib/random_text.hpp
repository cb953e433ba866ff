#pragma once
// Random identifiers made at start: the invoke key and version-4 UUIDs.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace paravonix::app {

// Fills `out` from the system's random source (getrandom); false when it cannot.
bool fill_random(std::span<std::uint8_t> out);
// Z85 (ZeroMQ RFC 32) of a multiple of four bytes.
std::string z85_encode(std::span<const std::uint8_t> bytes);
// 20 characters: Z85 of 16 fresh random bytes.
std::string make_invoke_key();
// Lower-case hyphenated random version-4 UUID.
std::string make_uuid_v4();

}  // namespace paravonix::app
