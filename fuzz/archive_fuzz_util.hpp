#pragma once
// Fuzz inputs written to a scratch file of the process, named so that the archive kind is chosen by name.
#include <cstdint>
#include <filesystem>

#include "scratch_dir.hpp"

namespace archive_fuzz {

inline std::filesystem::path scratch(const char* name, const std::uint8_t* data, std::size_t size) {
  return paravonix::fuzz::scratch_file(name, data, size);
}

}  // namespace archive_fuzz
