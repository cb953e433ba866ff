#pragma once
// Fuzz inputs written to a scratch file of the process, named so that the archive kind is chosen by name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace archive_fuzz {

inline std::filesystem::path scratch(const char* name, const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("pv-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  const auto p = dir / name;
  if (FILE* f = std::fopen(p.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return p;
}

}  // namespace archive_fuzz
