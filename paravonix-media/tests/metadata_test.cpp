// Facts of one picture and the rows of two.
#include <gtest/gtest.h>

#include "media_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/media/image_metadata.hpp"

namespace pm = paravonix::media;
using pvtest::q;
using pvtest::run;

TEST(Metadata, FactsFromTheHeaderOnly) {
  pvtest::TempDir dir;
  run("convert -size 64x48 -seed 4 plasma:fractal " + q(dir / "a.png"));
  run("convert " + q(dir / "a.png") + " -quality 90 " + q(dir / "a.jpg"));
  // A JPEG cut inside its pixels still gives full facts.
  std::string jpg = pvtest::read_file(dir / "a.jpg");
  // Half the file keeps the JPEG header but loses pixel data, so a reader that decoded the whole
  // picture would fail here.
  pvtest::write_file(dir / "cut", jpg.substr(0, jpg.size() / 2));
  auto cut = pm::read_image_metadata(dir / "cut");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->format, "JPEG");
  EXPECT_EQ(cut->width, 64u);
  EXPECT_EQ(cut->colorType, "Rgb8");
  EXPECT_EQ(cut->bitsPerPixel, 24);
  EXPECT_FALSE(cut->hasAlpha);
  // The size is that of the cut file on disk, not one the header implies.
  EXPECT_EQ(cut->fileSize, jpg.size() / 2);
  EXPECT_TRUE(cut->exif.empty());

  auto png = pm::read_image_metadata(dir / "a.png");
  auto c = pm::compare_image_metadata(*png, *pm::read_image_metadata(dir / "a.jpg"));
  ASSERT_EQ(c.rows.size(), 7u);
  const char* keys[] = {"dimensions", "format", "colorType", "bitsPerPixel", "hasAlpha", "fileSize", "sha256"};
  // The order of the rows is part of the contract, and the indexes used below rely on it.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(c.rows[i].key, keys[i]);
  EXPECT_EQ(c.rows[0].left, "64 × 48");
  EXPECT_FALSE(c.rows[0].differs);
  EXPECT_TRUE(c.rows[1].differs);
  EXPECT_TRUE(c.rows[5].differs);
  EXPECT_TRUE(c.rows[6].differs);
  // Format, file size and hash differ in any case, which makes 3. If the PNG was not stored as
  // Rgb8, colour type and bits per pixel differ from the JPEG too, which makes 5.
  EXPECT_EQ(c.differingRows, png->colorType == "Rgb8" ? 3u : 5u);

  auto same = pm::compare_image_metadata(*png, *png);
  EXPECT_EQ(same.differingRows, 0u);

  // The four magic letters are enough for the format to be recognised by name and then refused as
  // unsupported.
  pvtest::write_file(dir / "x.qoi", "qoif" + std::string(12, '\0'));
  auto e = pm::read_image_metadata(dir / "x.qoi");
  ASSERT_FALSE(e);
  EXPECT_EQ(paravonix::core::display_core_error(e.error()),
            "格式解析失败: 读取图片头失败 (" + (dir / "x.qoi").string() + "): The image format QOI is not supported / " +
                "Failed to read the picture header (" + (dir / "x.qoi").string() + "): The image format QOI is not supported");
}

// The inputs are in different orders and share two keys, so the merge must match by key rather
// than by position and return the three distinct keys sorted.
TEST(Metadata, ExifMergeByKey) {
  std::vector<pm::ExifTagDto> l = {{"Exif.FNumber", "FNumber", "Exif", "f/2.8"}, {"Tiff.Make", "Make", "Tiff", "\"A\""}};
  std::vector<pm::ExifTagDto> r = {{"Tiff.Make", "Make", "Tiff", "\"a\""}, {"Gps.GPSAltitude", "GPSAltitude", "Gps", "1 m"},
                                   {"Exif.FNumber", "FNumber", "Exif", "f/2.8"}};
  auto rows = pm::merge_exif_rows(l, r);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "Exif.FNumber");
  EXPECT_FALSE(rows[0].differs);
  EXPECT_EQ(rows[1].key, "Gps.GPSAltitude");
  // A tag present on one side alone leaves the other side empty, which counts as a difference.
  EXPECT_FALSE(rows[1].left);
  EXPECT_TRUE(rows[1].differs);
  EXPECT_EQ(rows[1].label, "GPSAltitude");
  EXPECT_EQ(rows[2].key, "Tiff.Make");
  EXPECT_TRUE(rows[2].differs);  // letter case counts
  auto json = paravonix::core::json::to_json(rows[1]);
  // The empty side is written as null, and the group is "exif" even for a Gps tag.
  EXPECT_EQ(json, R"({"key":"Gps.GPSAltitude","group":"exif","label":"GPSAltitude","left":null,"right":"1 m","differs":true})");
}
