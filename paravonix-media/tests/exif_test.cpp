// EXIF rows: the reader's structure checks on built blocks, each rendering rule, and exiftool / exiv2
// as peers on files they wrote.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "media_test_util.hpp"
#include "paravonix/media/exif.hpp"
#include "paravonix/media/image_metadata.hpp"

namespace pm = paravonix::media;
using pvtest::q;
using pvtest::run;

namespace {

// Emits the low byte first and drops what lies above bit 15, so 300 (0x012C) becomes the bytes 2C
// 01.
std::string le16(unsigned v) { return {char(v), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string rat(std::uint32_t n, std::uint32_t d) { return le32(n) + le32(d); }

// One directory entry as build() will write it. When several cases apply, build() takes child
// first, then bad_offset, and looks at data last.
struct E {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string data;
  int child = -1;           // the entry points at directory `child`
  bool bad_offset = false;  // its value offset lies outside the block
};
// e is written in the order given, without sorting by tag. next is an index into the vector passed
// to build(), not a byte offset; -1 ends the chain.
struct Ifd {
  std::vector<E> e;
  int next = -1;
};

// TIFF counts the terminating NUL of an ASCII value, so "Canon" has count 6 and is stored out of
// line, while "N" has count 2 and fits in the entry.
E ascii(std::uint16_t tag, std::string s) { return {tag, 2, std::uint32_t(s.size() + 1), s + '\0'}; }
E shorts(std::uint16_t tag, std::vector<unsigned> v) {
  std::string d;
  for (unsigned x : v) d += le16(x);
  return {tag, 3, std::uint32_t(v.size()), d};
}
// Each pair is numerator and denominator, 8 bytes together, so even a single rational is stored
// out of line.
E rats(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
  std::string d;
  for (auto [n, dd] : v) d += rat(n, dd);
  return {tag, 5, std::uint32_t(v.size()), d};
}
E undef(std::uint16_t tag, std::string d) { return {tag, 7, std::uint32_t(d.size()), d}; }
// The zero data is a placeholder: build() sees child and writes that directory's offset instead.
E ptr(std::uint16_t tag, int child) { return {tag, 4, 1, le32(0), child}; }

// A little-endian TIFF structure: header, the directories in order, then their out-of-line values.
std::string build(const std::vector<Ifd>& ifds) {
  // All offsets are worked out before anything is written, so a pointer or next link can refer to
  // a later directory, an earlier one or its own.
  std::vector<std::uint32_t> off;
  // The header takes 8 bytes: the byte order mark, 42 and the offset of the first directory.
  std::uint32_t at = 8;
  for (const auto& d : ifds) {
    off.push_back(at);
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte link. One entry makes
    // 18 bytes, so after the loop `at` is 26, where the out-of-line values start.
    at += 2 + 12 * std::uint32_t(d.e.size()) + 4;
  }
  std::string head = "II" + le16(42) + le32(off[0]), dirs, data;
  for (const auto& d : ifds) {
    dirs += le16(unsigned(d.e.size()));
    for (const auto& e : d.e) {
      dirs += le16(e.tag) + le16(e.type) + le32(e.count);
      if (e.child >= 0) {
        dirs += le32(off[std::size_t(e.child)]);
      } else if (e.bad_offset) {
        dirs += le32(0xFFFF0000u);
      } else if (e.data.size() <= 4) {
        // A value of up to 4 bytes sits in the entry itself, at the left of the field and padded
        // with zeros; a reader would take a longer one as an offset.
        dirs += e.data + std::string(4 - e.data.size(), '\0');
      } else {
        // The offset must be taken before the value is appended, while data.size() is still its
        // start.
        dirs += le32(at + std::uint32_t(data.size()));
        data += e.data;
        // TIFF wants values at even offsets. A 65-byte value gets one pad byte that its count
        // leaves out.
        if (data.size() & 1) data += '\0';
      }
    }
    // A link of 0 tells the reader that no further image follows.
    dirs += le32(d.next >= 0 ? off[std::size_t(d.next)] : 0);
  }
  return head + dirs + data;
}

// Wraps the block in a JPEG of only SOI, one APP1 segment and EOI, with no picture data. The
// payload must stay below 64 KiB, as the length field has 16 bits.
std::string in_jpeg(const std::string& tiff) {
  // The explicit length keeps both NULs of the Exif signature; a plain literal would stop at the
  // first.
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker, and is big-endian unlike the
  // TIFF data. A 32-byte block gives 6 + 32 + 2 = 40, written 00 28.
  std::size_t len = payload.size() + 2;
  return std::string("\xFF\xD8\xFF\xE1", 4) + char(len >> 8) + char(len) + payload + "\xFF\xD9";
}

// A refused file gives an empty map. If a key came twice the later row would win here, so repeated
// keys have to be checked on the list itself.
std::map<std::string, std::string> rows(const std::string& file) {
  std::map<std::string, std::string> m;
  for (const auto& t : pm::read_exif_tags(file)) m[t.key] = t.value;
  return m;
}

}  // namespace

TEST(Exif, RenderingRules) {
  std::string letters(300, 'a');
  std::vector<unsigned> many(300, 7);
  // The indices 1, 2 and 3 are positions in the build() call below: the Exif directory, the GPS
  // directory and the thumbnail image. With no resolution unit given, the rows are expected in
  // inches.
  Ifd ifd0{{ascii(271, "Canon"), ascii(270, letters), rats(282, {{72, 1}}), shorts(274, {6}), ptr(34665, 1),
            ptr(34853, 2)},
           3};
  // Flash 0x19 is binary 11001: bit 0 says fired, bits 1-2 are 0 for no return detection, bits 3-4
  // are 3 for auto. The 64- and 65-byte values sit on both sides of the limit for hex output. Tag
  // 36867 comes twice, and the first date is the one expected.
  Ifd exif{{rats(33434, {{1, 125}}), rats(33437, {{28, 10}}), ascii(36867, "2024:01:02 03:04:05"),
            ascii(36868, "    :  :     :  :  "), shorts(37385, {0x19}), undef(36864, "0231"), undef(40960, "0100"),
            undef(37500, std::string(12000, 'm')), undef(37510, std::string(64, '\x01')),
            undef(41484, std::string(65, 'x')), shorts(59932, {3}), shorts(37396, many), shorts(41989, {0}),
            rats(37382, {{0xFFFFFFFF, 1}}), undef(37121, std::string("\1\2\3\0", 4)), shorts(37383, {9}),
            ascii(36867, "1999:09:09 09:09:09")}};
  // The latitude seconds are 3612/100 = 36.12. The longitude has no reference tag, which its row
  // must say, while an altitude without one reads as above sea level. Tag 0 is of type BYTE, for
  // which there is no helper, so it is spelled out.
  Ifd gps{{ascii(1, "N"), rats(2, {{35, 1}, {39, 1}, {3612, 100}}), rats(4, {{1, 2}, {0, 1}, {0, 1}}),
           {0, 1, 4, std::string("\2\3\0\0", 4)}, rats(7, {{3, 1}, {4, 1}, {55, 10}}), rats(6, {{123, 10}}),
           ascii(29, "2024:01:02")}};
  // Tags 282 and 271 are also in the main directory with other values, so a thumbnail value
  // leaking into the rows would show.
  Ifd thumb{{shorts(259, {6}), rats(282, {{300, 1}}), ascii(271, "Thumb")}};
  auto m = rows(in_jpeg(build({ifd0, exif, gps, thumb})));
  // The long description keeps 199 letters, not 200, because the opening quote counts towards the
  // limit; the closing quote is cut off.
  const std::pair<const char*, std::string> want[] = {
      {"Tiff.Make", "\"Canon\""},
      {"Tiff.ImageDescription", "\"" + std::string(199, 'a') + "\xE2\x80\xA6"},
      {"Tiff.XResolution", "72 pixels per inch"},
      {"Tiff.Orientation", "row 0 at right and column 0 at top"},
      {"Exif.ExposureTime", "1/125 s"},
      {"Exif.FNumber", "f/2.8"},
      {"Exif.DateTimeOriginal", "2024-01-02 03:04:05"},
      {"Exif.DateTimeDigitized", "unknown"},
      {"Exif.Flash", "fired, no return light detection function, auto"},
      {"Exif.ExifVersion", "2.31"},
      {"Exif.FlashpixVersion", "1.0"},
      {"Exif.MakerNote", "<12000 bytes>"},
      {"Exif.UserComment", [] {
         std::string h = "0x";
         for (int i = 0; i < 64; ++i) h += "01";
         return h;
       }()},
      {"Exif.SpatialFrequencyResponse", "<65 bytes>"},
      {"Exif.Tag(Exif, 59932)", "3"},
      {"Exif.FocalLengthIn35mmFilm", "unknown mm"},
      {"Exif.SubjectDistance", "infinity m"},
      {"Exif.ComponentsConfiguration", "YCbCr_"},
      {"Exif.MeteringMode", "[reserved metering mode 9]"},
      {"Gps.GPSLatitude", "35 deg 39 min 36.12 sec N"},
      {"Gps.GPSLongitude", "0.5 deg 0 min 0 sec [GPSLongitudeRef missing]"},
      {"Gps.GPSVersionID", "2.3.0.0"},
      {"Gps.GPSTimeStamp", "03:04:05.5"},
      {"Gps.GPSAltitude", "12.3 meters above sea level"},
      {"Gps.GPSDateStamp", "2024-01-02"},
  };
  for (const auto& [key, value] : want) {
    SCOPED_TRACE(key);
    // Checked first because m[key] would insert an empty string for a missing key and hide that
    // the row is absent.
    ASSERT_TRUE(m.contains(key));
    EXPECT_EQ(m[key], value);
  }
  // 300 shorts: rendered, then cut to 200 characters and the ellipsis.
  EXPECT_EQ(m["Exif.SubjectArea"].size(), 200u + 3);
  EXPECT_TRUE(m["Exif.SubjectArea"].starts_with("7, 7, 7"));
  // The thumbnail's fields never become rows; the primary image's win.
  EXPECT_FALSE(m.contains("Tiff.Compression"));
  EXPECT_EQ(m["Tiff.XResolution"], "72 pixels per inch");
  // The pointers are not facts.
  EXPECT_FALSE(m.contains("Tiff.ExifIFDPointer"));
  // Sorted by key bytes: Exif before Gps before Tiff.
  auto list = pm::read_exif_tags(in_jpeg(build({ifd0, exif, gps, thumb})));
  // The strict comparison also proves that no key occurs twice, which the map from rows() could
  // not show.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].key, list[i].key);
}

TEST(Exif, UnitsFollowTheirReferenceTags) {
  // Unit 3 is centimetres. It stands after the first resolution and before the second, and must
  // apply to both. A denominator of 0 renders as inf.
  Ifd cm{{rats(282, {{72, 1}}), shorts(296, {3}), rats(283, {{5, 0}})}};
  // The block is passed without a JPEG around it, so this also reads a bare TIFF file.
  auto m = rows(build({cm}));
  EXPECT_EQ(m["Tiff.XResolution"], "72 pixels per cm");
  EXPECT_EQ(m["Tiff.YResolution"], "inf pixels per cm");
  Ifd root{{ptr(34665, 1)}};
  auto m2 = rows(build({root, {{rats(33434, {{2, 1}})}}}));
  EXPECT_EQ(m2["Exif.ExposureTime"], "2 s");
  // 10/1600 is below one second and is reduced to 1/160, where 2/1 above stays a whole number.
  auto m3 = rows(build({root, {{rats(33434, {{10, 1600}})}}}));
  EXPECT_EQ(m3["Exif.ExposureTime"], "1/160 s");
  // A date with dashes is not in the EXIF form with colons, so it stays a quoted string. Flash 0
  // has mode bits 0, which render as unknown.
  auto m4 = rows(build({root, {{ascii(36867, "2024-01-02 03:04:05"), shorts(37385, {0})}}}));
  EXPECT_EQ(m4["Exif.DateTimeOriginal"], "\"2024-01-02 03:04:05\"");
  EXPECT_EQ(m4["Exif.Flash"], "not fired, no return light detection function, auto mode 0 (unknown)");
}

TEST(Exif, DamagedStructuresGiveNoRows) {
  Ifd ok{{ascii(271, "Canon")}};
  // The undamaged block gives one row, so the empty results below come from the damage alone.
  EXPECT_EQ(rows(build({ok})).size(), 1u);
  // A chain of 8 images is read; 9 fail the reading.
  std::vector<Ifd> chain(8, ok);
  // Links directories 0 to 7 in a row and leaves the last at -1. All hold the same tag, so the map
  // has one key.
  for (int i = 0; i + 1 < 8; ++i) chain[std::size_t(i)].next = i + 1;
  EXPECT_EQ(rows(build(chain)).size(), 1u);
  chain.push_back(ok);
  chain[7].next = 8;
  EXPECT_TRUE(rows(build(chain)).empty());
  // A directory seen twice: a looping chain, and a sub-directory that points back at the main one.
  Ifd loop = ok;
  loop.next = 0;
  EXPECT_TRUE(rows(build({loop})).empty());
  // The Make entry before the bad pointer is valid, yet no row is expected: damage discards the
  // whole reading, not just one entry.
  EXPECT_TRUE(rows(build({{{ascii(271, "Canon"), ptr(34665, 0)}}})).empty());
  // An offset outside the block.
  E far = ascii(270, "a long description");
  far.bad_offset = true;
  EXPECT_TRUE(rows(build({{{far}}})).empty());
  // Cut short, not a container, no EXIF block.
  std::string whole = in_jpeg(build({ok}));
  // The 46-byte file loses its end marker, the value and the directory's link, so the APP1 length
  // of 40 now reaches past the end of the data.
  EXPECT_TRUE(pm::read_exif_tags(whole.substr(0, whole.size() - 12)).empty());
  EXPECT_TRUE(pm::read_exif_tags("GIF89a...").empty());
  EXPECT_TRUE(pm::read_exif_tags("\xFF\xD8\xFF\xD9").empty());
  EXPECT_TRUE(pm::read_exif_tags("").empty());
}

namespace {
// Makes one small picture in four containers, all with the same tags written by exiftool. gtest
// builds a new fixture for each test, so the files are not shared, and a skip in SetUp also skips
// the test body.
class PeerFiles : public ::testing::Test {
 protected:
  pvtest::TempDir dir;
  std::vector<std::filesystem::path> files;
  void SetUp() override {
    if (!pvtest::have("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    run("convert -size 40x30 -seed 2 plasma:fractal " + q(dir / "src.ppm"));
    // The order matters: the exiv2 test takes files[0] and files[1] as the JPEG and the TIFF.
    for (const char* ext : {"jpg", "tif", "png", "webp"}) {
      auto f = dir / (std::string("pic.") + ext);
      run("convert " + q(dir / "src.ppm") + " " + q(f));
      // A # after a tag name makes exiftool store the raw number instead of parsing a description:
      // Flash 25 is 0x19, fired and auto.
      run("exiftool -q -overwrite_original -Make=Canon -Model='EOS 5D' -FNumber=2.8 -ExposureTime=1/125 "
          "'-DateTimeOriginal=2024:01:02 03:04:05' -GPSLatitude=35.125 -GPSLatitudeRef=N -EXIF:Flash#=25 "
          "-Orientation#=6 -ISO=200 " + q(f));
      files.push_back(f);
    }
  }
};
}  // namespace

TEST_F(PeerFiles, ExiftoolTagsReadTheSameInEveryContainer) {
  // The latitude 35.125 splits into 35 degrees and 0.125 × 60 = 7.5 minutes, so 7 minutes 30
  // seconds.
  const std::pair<const char*, const char*> want[] = {
      {"Tiff.Make", "\"Canon\""},
      {"Tiff.Model", "\"EOS 5D\""},
      {"Tiff.Orientation", "row 0 at right and column 0 at top"},
      {"Exif.FNumber", "f/2.8"},
      {"Exif.ExposureTime", "1/125 s"},
      {"Exif.DateTimeOriginal", "2024-01-02 03:04:05"},
      {"Exif.PhotographicSensitivity", "200"},
      {"Exif.Flash", "fired, no return light detection function, auto"},
      {"Gps.GPSLatitude", "35 deg 7 min 30 sec N"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    auto meta = pm::read_image_metadata(f);
    ASSERT_TRUE(meta);
    std::map<std::string, std::string> m;
    for (const auto& t : meta->exif) m[t.key] = t.value;
    for (const auto& [k, v] : want) EXPECT_EQ(m[k], v) << k;
  }
}

TEST_F(PeerFiles, Exiv2FindsTheSamePrimaryImageTags) {
  if (!pvtest::have("exiv2")) GTEST_SKIP() << "exiv2 is not installed";
  for (const auto& f : {files[0], files[1]}) {
    SCOPED_TRACE(f.string());
    // Only group and tag number are compared, not values, because the two programs word values
    // differently.
    std::set<std::pair<std::string, unsigned>> theirs, ours;
    std::istringstream out(run("exiv2 -q -pv " + q(f) + " 2>/dev/null || true"));
    std::string line;
    // Maps exiv2's group names to the names used here. Lines of other groups, such as the
    // thumbnail's, are skipped.
    const std::map<std::string, std::string> groups = {
        {"Image", "Tiff"}, {"Photo", "Exif"}, {"GPSInfo", "Gps"}, {"Iop", "Interop"}};
    while (std::getline(out, line)) {
      std::istringstream w(line);
      std::string tag, group;
      w >> tag >> group;
      if (!groups.contains(group)) continue;
      unsigned n = unsigned(std::stoul(tag, nullptr, 16));
      if (n == 0x8769 || n == 0x8825 || n == 0xA005) continue;  // directory pointers
      theirs.insert({groups.at(group), n});
    }
    std::vector<pm::ExifField> fields;
    ASSERT_TRUE(pm::read_exif_fields(pvtest::read_file(f), fields));
    // Indexed by the numeric value of the field's group, so the order must match that enum.
    static const char* names[] = {"Tiff", "Exif", "Gps", "Interop"};
    for (const auto& x : fields)
      if (x.image == 0) ours.insert({names[int(x.group)], x.tag});
    // The command ends in `|| true`, so a failing exiv2 gives no lines; without this check two
    // empty sets would pass as equal.
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
  }
}

// HEIF carries no decodable picture here, but its EXIF item is read like the other containers.
TEST(Exif, HeifExifItem) {
  pvtest::TempDir dir;
  if (!pvtest::have("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  run("convert -size 32x24 -seed 2 plasma:fractal " + q(dir / "h.png"));
  // Not every ImageMagick build can write HEIC. run() throws when the command fails, which is
  // turned into a skip.
  try {
    run("convert " + q(dir / "h.png") + " " + q(dir / "h.heic") + " 2>/dev/null");
  } catch (const std::exception&) {
    GTEST_SKIP() << "ImageMagick cannot write HEIC here";
  }
  run("exiftool -q -overwrite_original -Make=Canon -FNumber=2.8 -EXIF:Flash#=25 " + q(dir / "h.heic"));
  auto m = rows(pvtest::read_file(dir / "h.heic"));
  EXPECT_EQ(m["Tiff.Make"], "\"Canon\"");
  EXPECT_EQ(m["Exif.FNumber"], "f/2.8");
  EXPECT_EQ(m["Exif.Flash"], "fired, no return light detection function, auto");
}
