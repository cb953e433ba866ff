#pragma once
// The EXIF tags of a picture's primary image as rows: key, name, group and the value as text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::media {

namespace pj = paravonix::core::json;

struct ExifTagDto {
  std::string key;
  std::string name;
  std::string group;
  std::string value;
};
PARAVONIX_RECORD(ExifTagDto, PV_FIELD(key, pj::req), PV_FIELD(name, pj::req), PV_FIELD(group, pj::req),
                 PV_FIELD(value, pj::req));

enum class ExifGroup : std::uint8_t { Tiff, Exif, Gps, Interop };

// One field as the reader yields it: TIFF types 1-12, anything else kept as an unknown-type value.
struct ExifField {
  std::uint16_t tag = 0;
  ExifGroup group = ExifGroup::Tiff;
  std::uint32_t image = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;          // the raw value-offset word (unknown types show it)
  std::vector<std::int64_t> ints;    // BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG
  std::vector<std::pair<std::int64_t, std::int64_t>> rationals;  // RATIONAL, SRATIONAL
  std::vector<double> reals;         // FLOAT, DOUBLE
  std::vector<std::string> texts;    // ASCII, split at NUL
  std::string bytes;                 // UNDEFINED
};

// Finds the EXIF block in a TIFF, JPEG, PNG, HEIF or WebP file and parses it; false on any failure
// (no block, offsets outside it, a directory seen twice, more than 8 images in the main chain).
bool read_exif_fields(std::string_view file, std::vector<ExifField>& out);

// Never fails: an empty list when the file has no readable EXIF.
std::vector<ExifTagDto> read_exif_tags(std::string_view file);

}  // namespace paravonix::media
