#pragma once
// The facts of one picture from its header and EXIF (no pixels), and two pictures' facts as rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/media/exif.hpp"
#include "paravonix/media/image.hpp"

namespace paravonix::media {

struct ImageMetadataDto {
  std::string path;
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string colorType;
  std::uint16_t bitsPerPixel = 0;
  bool hasAlpha = false;
  std::uint64_t fileSize = 0;
  std::string sha256;
  std::vector<ExifTagDto> exif;
  // In memory only: the chunks too large to read, by type (for the metadata rows).
  std::vector<std::string> unreadChunks;
};
PARAVONIX_RECORD(ImageMetadataDto, PV_FIELD(path, pj::req), PV_FIELD(format, pj::req), PV_FIELD(width, pj::req),
                 PV_FIELD(height, pj::req), PV_FIELD(colorType, pj::req), PV_FIELD(bitsPerPixel, pj::req),
                 PV_FIELD(hasAlpha, pj::req), PV_FIELD(fileSize, pj::req), PV_FIELD(sha256, pj::req),
                 PV_FIELD(exif, pj::req));

struct MetadataRow {
  std::string key;
  std::string group;
  std::string label;
  std::optional<std::string> left;
  std::optional<std::string> right;
  bool differs = false;
};
PARAVONIX_RECORD(MetadataRow, PV_FIELD(key, pj::req), PV_FIELD(group, pj::req), PV_FIELD(label, pj::req),
                 PV_FIELD(left, pj::opt), PV_FIELD(right, pj::opt), PV_FIELD(differs, pj::req));

struct ImageMetadataCompare {
  ImageMetadataDto left;
  ImageMetadataDto right;
  std::vector<MetadataRow> rows;
  std::uint32_t differingRows = 0;
};
PARAVONIX_RECORD(ImageMetadataCompare, PV_FIELD(left, pj::req), PV_FIELD(right, pj::req), PV_FIELD(rows, pj::req),
                 PV_FIELD(differingRows, pj::req));

CoreResult<ImageMetadataDto> read_image_metadata(const std::filesystem::path& path);
MetadataRow make_metadata_row(std::string key, std::string label, std::string leftText, std::string rightText);
// One row per distinct EXIF key, in ascending byte order of the keys.
std::vector<MetadataRow> merge_exif_rows(const std::vector<ExifTagDto>& left, const std::vector<ExifTagDto>& right);
// Rows and count for two pictures' facts (the command turns virtual paths into local files first).
ImageMetadataCompare compare_image_metadata(ImageMetadataDto left, ImageMetadataDto right);

}  // namespace paravonix::media
