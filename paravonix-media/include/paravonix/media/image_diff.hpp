#pragma once
// Two pictures on one canvas compared pixel by pixel with a tolerance: the difference picture and its
// statistics. Used by the picture compare command and the command line.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "paravonix/media/image.hpp"

namespace paravonix::media {

struct DiffBoundingBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixelCount = 0;
};
PARAVONIX_RECORD(DiffBoundingBox, PV_FIELD(x, pj::req), PV_FIELD(y, pj::req), PV_FIELD(width, pj::req),
                 PV_FIELD(height, pj::req), PV_FIELD(pixelCount, pj::req));

struct ImageDiffStats {
  std::uint64_t totalPixels = 0;
  std::uint64_t mismatchedPixels = 0;
  double mismatchPercent = 0;
  std::uint8_t maxChannelDelta = 0;
  bool identical = false;
  bool sameDimensions = false;
  std::optional<DiffBoundingBox> diffBbox;
};
PARAVONIX_RECORD(ImageDiffStats, PV_FIELD(totalPixels, pj::req), PV_FIELD(mismatchedPixels, pj::req),
                 PV_FIELD(mismatchPercent, pj::req), PV_FIELD(maxChannelDelta, pj::req), PV_FIELD(identical, pj::req),
                 PV_FIELD(sameDimensions, pj::req), PV_FIELD(diffBbox, pj::opt));

struct ImageCompareResult {
  ImageMetaDto left;
  ImageMetaDto right;
  std::string diffDataUrl;
  ImageDiffStats stats;
};
PARAVONIX_RECORD(ImageCompareResult, PV_FIELD(left, pj::req), PV_FIELD(right, pj::req), PV_FIELD(diffDataUrl, pj::req),
                 PV_FIELD(stats, pj::req));

inline constexpr std::uint8_t kOverhang[4] = {56, 189, 248, 255};

// The canvas and its statistics from two pixel buffers (the part of diff_images after the loads).
struct PixelDiff {
  PixelBuffer canvas;
  ImageDiffStats stats;
};
CoreResult<PixelDiff> diff_pixels(const PixelBuffer& left, const PixelBuffer& right, std::uint8_t tolerance,
                                  bool ignoreAlpha);

CoreResult<ImageCompareResult> diff_images(const std::filesystem::path& left, const std::filesystem::path& right,
                                           std::uint8_t tolerance, bool ignoreAlpha);

}  // namespace paravonix::media
