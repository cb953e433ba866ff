// Facts of one picture and the metadata rows of two.
#include "paravonix/media/image_metadata.hpp"

#include <fmt/format.h>

#include <map>

#include "image_util.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::media {

// Reads the file afresh and decodes the header alone, so neither pixels nor the picture cache are
// involved. Size, color type and alpha are therefore what the header reports, whereas
// load_image_cached takes them from the decoded result.
CoreResult<ImageMetadataDto> read_image_metadata(const std::filesystem::path& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string shown = core::display_path(path);
  auto f = detect_image_format(*bytes);
  if (!f)
    return std::unexpected(
        CoreError::parse(fmt::format("读取图片头失败 ({0}): 无法识别图片格式 / Failed to read the picture header ({0}): The image format could not be determined",
                    shown)));
  auto header = decode_image_header(*f, *bytes);
  if (!header) return std::unexpected(CoreError::parse(fmt::format("读取图片头失败 ({0}): {1} / Failed to read the picture header ({0}): {1}", shown, header.error())));
  // Applies the limits of the pixel compare here too, so a picture too large to compare gives an
  // error instead of metadata.
  if (auto c = check_image_dimensions(header->width, header->height, shown); !c) return std::unexpected(c.error());
  ImageMetadataDto d;
  d.path = shown;
  d.format = std::string(image_format_name(*f));
  d.width = header->width;
  d.height = header->height;
  d.colorType = std::string(color_type_name(header->colorType));
  d.bitsPerPixel = color_type_bits(header->colorType);
  d.hasAlpha = color_type_has_alpha(header->colorType);
  d.fileSize = bytes->size();
  d.sha256 = sha256_hex(*bytes);
  d.exif = read_exif_tags(*bytes);
  d.unreadChunks = std::move(header->unreadChunks);
  return d;
}

MetadataRow make_metadata_row(std::string key, std::string label, std::string leftText, std::string rightText) {
  MetadataRow r;
  // Compared first, because the moves below leave both texts unspecified.
  r.differs = leftText != rightText;
  r.key = std::move(key);
  r.group = "basic";
  r.label = std::move(label);
  r.left = std::move(leftText);
  r.right = std::move(rightText);
  return r;
}

// Builds one row per key found on either side, ordered by key. Where both sides have the key, the
// label comes from the left tag.
std::vector<MetadataRow> merge_exif_rows(const std::vector<ExifTagDto>& left, const std::vector<ExifTagDto>& right) {
  // source points into the vectors passed in, which must stay unchanged until the rows are built.
  struct Entry {
    const ExifTagDto* source;
    std::optional<std::string> left, right;
  };
  std::map<std::string, Entry> m;  // std::string compares as unsigned bytes
  // try_emplace inserts when the key is new and otherwise returns the existing entry, so the
  // assignment works in both cases. If a key repeats within one side, the last value wins while
  // the first name is kept.
  for (const auto& t : left) m.try_emplace(t.key, Entry{&t, {}, {}}).first->second.left = t.value;
  for (const auto& t : right) m.try_emplace(t.key, Entry{&t, {}, {}}).first->second.right = t.value;
  std::vector<MetadataRow> rows;
  rows.reserve(m.size());
  while (!m.empty()) {
    // Map keys are const in place; extracting the node makes the key movable, and the loop ends as
    // the map empties.
    auto node = m.extract(m.begin());
    Entry& e = node.mapped();
    MetadataRow r;
    r.key = std::move(node.key());
    r.group = "exif";
    r.label = e.source->name;
    // A tag on one side alone counts as a difference, even if its value is empty. This has to be
    // settled before the values are moved out below.
    r.differs = !(e.left && e.right && *e.left == *e.right);
    r.left = std::move(e.left);
    r.right = std::move(e.right);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Takes both sides by value and moves them into the result at the end, after the rows have been
// built from them.
ImageMetadataCompare compare_image_metadata(ImageMetadataDto left, ImageMetadataDto right) {
  ImageMetadataCompare c;
  auto dims = [](const ImageMetadataDto& d) { return fmt::format("{} × {}", d.width, d.height); };
  auto alpha = [](const ImageMetadataDto& d) { return std::string(d.hasAlpha ? "true" : "false"); };
  c.rows.reserve(7);
  c.rows.push_back(make_metadata_row("dimensions", "Dimensions", dims(left), dims(right)));
  c.rows.push_back(make_metadata_row("format", "Format", left.format, right.format));
  c.rows.push_back(make_metadata_row("colorType", "Color type", left.colorType, right.colorType));
  c.rows.push_back(make_metadata_row("bitsPerPixel", "Bits per pixel", std::to_string(left.bitsPerPixel),
                                     std::to_string(right.bitsPerPixel)));
  c.rows.push_back(make_metadata_row("hasAlpha", "Alpha channel", alpha(left), alpha(right)));
  c.rows.push_back(make_metadata_row("fileSize", "File size", std::to_string(left.fileSize), std::to_string(right.fileSize)));
  c.rows.push_back(make_metadata_row("sha256", "SHA-256", left.sha256, right.sha256));
  // Only when a side has one: a chunk passed over is a fact the other rows would not show.
  if (!left.unreadChunks.empty() || !right.unreadChunks.empty()) {
    auto unread = [](const ImageMetadataDto& d) {
      std::string t;
      // Joins the entries with commas, so types A and B read "A: too large to read, B: too large
      // to read". A side without such chunks gives an empty text and the row counts as differing.
      for (const auto& type : d.unreadChunks) t += (t.empty() ? "" : ", ") + type + ": too large to read";
      return t;
    };
    c.rows.push_back(make_metadata_row("unreadChunks", "Unread chunks", unread(left), unread(right)));
  }
  auto exif = merge_exif_rows(left.exif, right.exif);
  c.rows.reserve(c.rows.size() + exif.size());
  for (auto& r : exif) c.rows.push_back(std::move(r));
  // Counted over the finished list, so the basic, unread-chunk and EXIF rows all contribute.
  for (const auto& r : c.rows) c.differingRows += r.differs ? 1 : 0;
  c.left = std::move(left);
  c.right = std::move(right);
  return c;
}

}  // namespace paravonix::media
