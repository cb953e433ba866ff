// EXIF fields to rows: names, the summary and cut of long values, and every tag's rendering.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>

#include "paravonix/media/exif.hpp"

namespace paravonix::media {
namespace {

// Indexed by int(ExifGroup), so the order here must match the enumerators' values. These strings
// become the group column and the first half of each row's key.
constexpr std::string_view kGroupNames[] = {"Tiff", "Exif", "Gps", "Interop"};

using TagTable = std::unordered_map<std::uint16_t, std::string_view>;

// Each group needs its own table because numbers repeat between groups: tag 1 is GPSLatitudeRef
// under Gps but InteroperabilityIndex under Interop. The tables are built once, on the first call,
// and their views point at string literals, so references and names taken from them stay valid for
// the rest of the program.
const TagTable& known(ExifGroup g) {
  static const TagTable tiff = {
      {256, "ImageWidth"}, {257, "ImageLength"}, {258, "BitsPerSample"}, {259, "Compression"},
      {262, "PhotometricInterpretation"}, {270, "ImageDescription"}, {271, "Make"}, {272, "Model"},
      {273, "StripOffsets"}, {274, "Orientation"}, {277, "SamplesPerPixel"}, {278, "RowsPerStrip"},
      {279, "StripByteCounts"}, {282, "XResolution"}, {283, "YResolution"}, {284, "PlanarConfiguration"},
      {296, "ResolutionUnit"}, {301, "TransferFunction"}, {305, "Software"}, {306, "DateTime"}, {315, "Artist"},
      {318, "WhitePoint"}, {319, "PrimaryChromaticities"}, {324, "TileOffsets"}, {325, "TileByteCounts"},
      {513, "JPEGInterchangeFormat"}, {514, "JPEGInterchangeFormatLength"}, {529, "YCbCrCoefficients"},
      {530, "YCbCrSubSampling"}, {531, "YCbCrPositioning"}, {532, "ReferenceBlackWhite"}, {33432, "Copyright"},
      {34665, "ExifIFDPointer"}, {34853, "GPSInfoIFDPointer"}};
  static const TagTable exif = {
      {33434, "ExposureTime"}, {33437, "FNumber"}, {34850, "ExposureProgram"}, {34852, "SpectralSensitivity"},
      {34855, "PhotographicSensitivity"}, {34856, "OECF"}, {34864, "SensitivityType"},
      {34865, "StandardOutputSensitivity"}, {34866, "RecommendedExposureIndex"}, {34867, "ISOSpeed"},
      {34868, "ISOSpeedLatitudeyyy"}, {34869, "ISOSpeedLatitudezzz"}, {36864, "ExifVersion"},
      {36867, "DateTimeOriginal"}, {36868, "DateTimeDigitized"}, {36880, "OffsetTime"}, {36881, "OffsetTimeOriginal"},
      {36882, "OffsetTimeDigitized"}, {37121, "ComponentsConfiguration"}, {37122, "CompressedBitsPerPixel"},
      {37377, "ShutterSpeedValue"}, {37378, "ApertureValue"}, {37379, "BrightnessValue"},
      {37380, "ExposureBiasValue"}, {37381, "MaxApertureValue"}, {37382, "SubjectDistance"}, {37383, "MeteringMode"},
      {37384, "LightSource"}, {37385, "Flash"}, {37386, "FocalLength"}, {37396, "SubjectArea"}, {37500, "MakerNote"},
      {37510, "UserComment"}, {37520, "SubSecTime"}, {37521, "SubSecTimeOriginal"}, {37522, "SubSecTimeDigitized"},
      {37888, "Temperature"}, {37889, "Humidity"}, {37890, "Pressure"}, {37891, "WaterDepth"},
      {37892, "Acceleration"}, {37893, "CameraElevationAngle"}, {40960, "FlashpixVersion"}, {40961, "ColorSpace"},
      {40962, "PixelXDimension"}, {40963, "PixelYDimension"}, {40964, "RelatedSoundFile"},
      {40965, "InteropIFDPointer"}, {41483, "FlashEnergy"}, {41484, "SpatialFrequencyResponse"},
      {41486, "FocalPlaneXResolution"}, {41487, "FocalPlaneYResolution"}, {41488, "FocalPlaneResolutionUnit"},
      {41492, "SubjectLocation"}, {41493, "ExposureIndex"}, {41495, "SensingMethod"}, {41728, "FileSource"},
      {41729, "SceneType"}, {41730, "CFAPattern"}, {41985, "CustomRendered"}, {41986, "ExposureMode"},
      {41987, "WhiteBalance"}, {41988, "DigitalZoomRatio"}, {41989, "FocalLengthIn35mmFilm"},
      {41990, "SceneCaptureType"}, {41991, "GainControl"}, {41992, "Contrast"}, {41993, "Saturation"},
      {41994, "Sharpness"}, {41995, "DeviceSettingDescription"}, {41996, "SubjectDistanceRange"},
      {42016, "ImageUniqueID"}, {42032, "CameraOwnerName"}, {42033, "BodySerialNumber"},
      {42034, "LensSpecification"}, {42035, "LensMake"}, {42036, "LensModel"}, {42037, "LensSerialNumber"},
      {42080, "CompositeImage"}, {42081, "SourceImageNumberOfCompositeImage"},
      {42082, "SourceExposureTimesOfCompositeImage"}, {42240, "Gamma"}};
  static const TagTable gps = {
      {0, "GPSVersionID"}, {1, "GPSLatitudeRef"}, {2, "GPSLatitude"}, {3, "GPSLongitudeRef"}, {4, "GPSLongitude"},
      {5, "GPSAltitudeRef"}, {6, "GPSAltitude"}, {7, "GPSTimeStamp"}, {8, "GPSSatellites"}, {9, "GPSStatus"},
      {10, "GPSMeasureMode"}, {11, "GPSDOP"}, {12, "GPSSpeedRef"}, {13, "GPSSpeed"}, {14, "GPSTrackRef"},
      {15, "GPSTrack"}, {16, "GPSImgDirectionRef"}, {17, "GPSImgDirection"}, {18, "GPSMapDatum"},
      {19, "GPSDestLatitudeRef"}, {20, "GPSDestLatitude"}, {21, "GPSDestLongitudeRef"}, {22, "GPSDestLongitude"},
      {23, "GPSDestBearingRef"}, {24, "GPSDestBearing"}, {25, "GPSDestDistanceRef"}, {26, "GPSDestDistance"},
      {27, "GPSProcessingMethod"}, {28, "GPSAreaInformation"}, {29, "GPSDateStamp"}, {30, "GPSDifferential"},
      {31, "GPSHPositioningError"}};
  static const TagTable interop = {{1, "InteroperabilityIndex"}, {2, "InteroperabilityVersion"},
                                   {4096, "RelatedImageFileFormat"}, {4097, "RelatedImageWidth"},
                                   {4098, "RelatedImageLength"}};
  switch (g) {
    case ExifGroup::Tiff: return tiff;
    case ExifGroup::Exif: return exif;
    case ExifGroup::Gps: return gps;
    // Interop has no case of its own; a group that is not one of the three above reads the interop
    // table.
    default: return interop;
  }
}

// The name returned here does more than label a row: own() and render() choose their rules by
// comparing it as text, so a spelling changed in the tables must change in every rule as well. A
// number without an entry gets a made-up name, for example "Tag(Tiff, 50000)", which matches no
// rule and is therefore rendered generically.
std::string tag_name(ExifGroup g, std::uint16_t tag) {
  const auto& t = known(g);
  if (auto it = t.find(tag); it != t.end()) return std::string(it->second);
  return fmt::format("Tag({}, {})", kGroupNames[int(g)], tag);
}

// Reverse lookup by a linear scan. The hash table has no fixed order, so the answer is well
// defined only while each name occurs once within its group.
std::optional<std::uint16_t> tag_number(ExifGroup g, std::string_view name) {
  for (const auto& [k, v] : known(g))
    if (v == name) return k;
  return std::nullopt;
}

// ---- number and generic rendering -------------------------------------------------------------------

std::string num(double v) {
  // NaN and infinity are spelled out before to_chars so that their wording is fixed here, and a
  // NaN never carries a sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation writes every digit out instead of using an exponent, so the buffer must hold
  // the extremes: about 309 digits for the largest double and somewhat under 330 characters for
  // the smallest ones. With 400 bytes to_chars cannot run out of room, which is why its error code
  // is not examined.
  char buf[400];
  // Without a precision argument to_chars gives the shortest digits that read back as the same
  // double, independent of locale: 2.8 gives "2.8" and 72.0 gives "72".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The division is done in double, so a zero denominator does not trap as an integer division
// would: 1/0 gives "inf" and 0/0 gives "NaN".
std::string ratio(std::int64_t n, std::int64_t d) { return num(double(n) / double(d)); }

// The result is plain printable ASCII whatever the input holds. Quotes and backslashes are
// escaped, and other bytes outside 0x20 to 0x7E become \x and two hex digits, so the UTF-8 pair C3
// A9 is shown as \xc3\xa9.
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and would
  // compare as control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c > 0x7E) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += char(c);
    }
  }
  out += '"';
  return out;
}

// The separator goes before every element but the first, so one element stands alone and an empty
// vector gives an empty string.
template <typename T, typename F>
std::string join(const std::vector<T>& v, F f) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += f(v[i]);
  }
  return out;
}

// The fallback for values that no rule claims, and also the text inside "[reserved ...]". The type
// code decides which vector of the field is read: ints for the integer types, rationals for 5 and
// 10, reals for 11 and 12, texts for 2, bytes for 7. Rationals stay unreduced here, so 10/1250 is
// printed as "10/1250".
std::string generic(const ExifField& f) {
  switch (f.type) {
    case 1: case 3: case 4: case 6: case 8: case 9:
      return join(f.ints, [](std::int64_t v) { return std::to_string(v); });
    case 5: case 10:
      return join(f.rationals, [](const auto& r) { return fmt::format("{}/{}", r.first, r.second); });
    case 11: case 12: return join(f.reals, [](double v) { return num(v); });
    case 2: return join(f.texts, [](const std::string& s) { return quote_text(s); });
    case 7: {
      std::string out = "0x";
      for (unsigned char c : f.bytes) out += fmt::format("{:02x}", c);
      return out;
    }
    // A type code not handled above has no decoded values to print, so its header data is shown
    // instead.
    default: return fmt::format("unknown value (type={}, count={}, offset={:#x})", f.type, f.count, f.offset);
  }
}

// Only the unsigned integer types count. A signed integer (6, 8 or 9) is refused by the rules
// built on this test and ends up in generic().
bool is_number_type(const ExifField& f) { return f.type == 1 || f.type == 3 || f.type == 4; }
bool is_rational(const ExifField& f) { return f.type == 5 || f.type == 10; }
// Only the first value is used and later ones are ignored. An empty result covers both a wrong
// type and a field without values, so callers need a single test.
std::optional<std::int64_t> number(const ExifField& f) {
  if (is_number_type(f) && !f.ints.empty()) return f.ints[0];
  return std::nullopt;
}

// Divides every pair and joins the results, so 3127/10000 and 3290/10000 become "0.3127, 0.329". A
// field of another type keeps its generic form rather than being dropped.
std::string decimal(const ExifField& f) {
  if (!is_rational(f)) return generic(f);
  return join(f.rationals, [](const auto& r) { return ratio(r.first, r.second); });
}

std::string decimal_or_unknown(const ExifField& f) {
  if (!is_rational(f)) return generic(f);
  // Guards the access to the first element below; decimal() turns the empty list into an empty
  // string.
  if (f.rationals.empty()) return decimal(f);
  auto [n, d] = f.rationals[0];
  // The marker for "unknown" is a denominator with all 32 bits set. That reads as 0xFFFFFFFF in
  // the unsigned type 5 and as -1 in the signed type 10, so the comparison depends on the type.
  bool unknown = f.type == 5 ? d == 0xFFFFFFFF : d == -1;
  return unknown ? "unknown" : ratio(n, d);
}

// Callers run this before std::stoi, which throws on text without digits and would accept leading
// blanks or a sign. Empty input is refused for the same reason.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// ---- enumerations --------------------------------------------------------------------------------------

struct Enum {
  // The label placed in "[reserved <label> <value>]" when a value has no entry in words. It is
  // part of the output text, not a reserved value.
  std::string_view reserved;
  // Pairs of stored value and phrase. For the one-letter text tags the first half is the character
  // code, so GPSMeasureMode is keyed by '2' and '3', not by the numbers 2 and 3.
  std::vector<std::pair<std::int64_t, std::string_view>> words;
};

// The keys must be spelled exactly as in the tag tables, since own() looks them up by tag name; a
// key that matches no tag name is never reached. Several tags may share a label, as the two
// resolution units and the three direction references do.
const std::unordered_map<std::string_view, Enum>& enums() {
  static const std::unordered_map<std::string_view, Enum> e = {
      {"Compression", {"compression", {{1, "uncompressed"}, {2, "Modified Huffman"}, {6, "JPEG"}, {32773, "PackBits"}}}},
      {"PhotometricInterpretation",
       {"photometric interpretation",
        {{0, "white is zero"}, {1, "black is zero"}, {2, "RGB"}, {3, "palette color"}, {4, "transparency mask"},
         {6, "YCbCr"}}}},
      {"Orientation",
       {"orientation",
        {{1, "row 0 at top and column 0 at left"}, {2, "row 0 at top and column 0 at right"},
         {3, "row 0 at bottom and column 0 at right"}, {4, "row 0 at bottom and column 0 at left"},
         {5, "row 0 at left and column 0 at top"}, {6, "row 0 at right and column 0 at top"},
         {7, "row 0 at right and column 0 at bottom"}, {8, "row 0 at left and column 0 at bottom"}}}},
      {"PlanarConfiguration", {"planar configuration", {{1, "chunky"}, {2, "planar"}}}},
      {"ResolutionUnit", {"resolution unit", {{1, "no absolute unit"}, {2, "inch"}, {3, "cm"}}}},
      {"FocalPlaneResolutionUnit", {"resolution unit", {{1, "no absolute unit"}, {2, "inch"}, {3, "cm"}}}},
      {"YCbCrPositioning", {"YCbCr positioning", {{1, "centered"}, {2, "co-sited"}}}},
      {"ExposureProgram",
       {"exposure program",
        {{0, "not defined"}, {1, "manual"}, {2, "normal program"}, {3, "aperture priority"}, {4, "shutter priority"},
         {5, "creative program"}, {6, "action program"}, {7, "portrait mode"}, {8, "landscape mode"}}}},
      {"SensitivityType",
       {"sensitivity type",
        {{0, "unknown"}, {1, "SOS"}, {2, "REI"}, {3, "ISO speed"}, {4, "SOS/REI"}, {5, "SOS/ISO speed"},
         {6, "REI/ISO speed"}, {7, "SOS/REI/ISO speed"}}}},
      {"MeteringMode",
       {"metering mode",
        {{0, "unknown"}, {1, "average"}, {2, "center-weighted average"}, {3, "spot"}, {4, "multi-spot"},
         {5, "pattern"}, {6, "partial"}, {255, "other"}}}},
      {"LightSource",
       {"light source",
        {{0, "unknown"}, {1, "daylight"}, {2, "fluorescent"}, {3, "tungsten"}, {4, "flash"}, {9, "fine weather"},
         {10, "cloudy weather"}, {11, "shade"}, {12, "daylight fluorescent (D 5700-7100K)"},
         {13, "day white fluorescent (N 4600-5500K)"}, {14, "cool white fluorescent (W 3800-4500K)"},
         {15, "white fluorescent (WW 3250-3800K)"}, {16, "warm white fluorescent (L 2600-3250K)"},
         {17, "standard light A"}, {18, "standard light B"}, {19, "standard light C"}, {20, "D55"}, {21, "D65"},
         {22, "D75"}, {23, "D50"}, {24, "ISO studio tungsten"}, {255, "other"}}}},
      {"ColorSpace", {"color space", {{1, "sRGB"}, {65535, "uncalibrated"}}}},
      {"SensingMethod",
       {"sensing method",
        {{1, "not defined"}, {2, "one-chip color area sensor"}, {3, "two-chip color area sensor"},
         {4, "three-chip color area sensor"}, {5, "color sequential area sensor"}, {7, "trilinear sensor"},
         {8, "color sequential linear sensor"}}}},
      {"FileSource",
       {"file source",
        {{0, "others"}, {1, "transparency scanner"}, {2, "reflective scanner"}, {3, "digital still camera"}}}},
      {"SceneType", {"scene type", {{1, "directly photographed image"}}}},
      {"CustomRendered", {"custom rendered", {{0, "normal process"}, {1, "custom process"}}}},
      {"ExposureMode", {"exposure mode", {{0, "auto exposure"}, {1, "manual exposure"}, {2, "auto bracket"}}}},
      {"WhiteBalance", {"white balance mode", {{0, "auto white balance"}, {1, "manual white balance"}}}},
      {"SceneCaptureType",
       {"scene capture type", {{0, "standard"}, {1, "landscape"}, {2, "portrait"}, {3, "night scene"}}}},
      {"GainControl",
       {"gain control",
        {{0, "none"}, {1, "low gain up"}, {2, "high gain up"}, {3, "low gain down"}, {4, "high gain down"}}}},
      {"Contrast", {"contrast processing", {{0, "normal"}, {1, "soft"}, {2, "hard"}}}},
      {"Saturation", {"saturation processing", {{0, "normal"}, {1, "low saturation"}, {2, "high saturation"}}}},
      {"Sharpness", {"sharpness processing", {{0, "normal"}, {1, "soft"}, {2, "hard"}}}},
      {"SubjectDistanceRange",
       {"subject distance range", {{0, "unknown"}, {1, "macro"}, {2, "close view"}, {3, "distant view"}}}},
      {"CompositeImage",
       {"composite image",
        {{0, "unknown"}, {1, "non-composite"}, {2, "composite (general)"},
         {3, "composite (at the moment of shooting)"}}}},
      {"GPSAltitudeRef", {"GPS altitude ref", {{0, "above sea level"}, {1, "below sea level"}}}},
      {"GPSStatus", {"GPS status", {{'A', "measurement in progress"}, {'V', "measurement interrupted"}}}},
      {"GPSMeasureMode", {"GPS measurement mode", {{'2', "2-dimensional measurement"}, {'3', "3-dimensional measurement"}}}},
      {"GPSSpeedRef", {"GPS speed ref", {{'K', "km/h"}, {'M', "mph"}, {'N', "knots"}}}},
      {"GPSTrackRef", {"GPS direction ref", {{'M', "magnetic direction"}, {'T', "true direction"}}}},
      {"GPSImgDirectionRef", {"GPS direction ref", {{'M', "magnetic direction"}, {'T', "true direction"}}}},
      {"GPSDestBearingRef", {"GPS direction ref", {{'M', "magnetic direction"}, {'T', "true direction"}}}},
      {"GPSDestDistanceRef", {"GPS distance ref", {{'K', "km"}, {'M', "miles"}, {'N', "nautical miles"}}}},
      {"GPSDifferential", {"GPS differential correction", {{0, "no differential correction"}, {1, "differential correction applied"}}}},
  };
  return e;
}

// Names the enumerations whose value is stored as a single ASCII character. One missing from this
// list would be read as an integer by render_enum() and always come out as reserved.
bool text_enum(std::string_view name) {
  return name == "GPSStatus" || name == "GPSMeasureMode" || name == "GPSSpeedRef" || name == "GPSTrackRef" ||
         name == "GPSImgDirectionRef" || name == "GPSDestBearingRef" || name == "GPSDestDistanceRef";
}

// Where the value comes from depends on the tag: the first raw byte for FileSource and SceneType,
// a text of exactly one character for the text enumerations, the first unsigned integer for the
// rest. A wrong type, a wrong length and an unlisted value all end in the same reserved form, so
// an Orientation of 9 gives "[reserved orientation 9]" and a GPSSpeedRef of X gives "[reserved GPS
// speed ref "X"]".
std::string render_enum(std::string_view name, const Enum& e, const ExifField& f) {
  std::optional<std::int64_t> v;
  if (name == "FileSource" || name == "SceneType") {
    if (f.type == 7 && !f.bytes.empty()) v = std::uint8_t(f.bytes[0]);
  } else if (text_enum(name)) {
    // The cast through uint8_t keeps bytes above 0x7F positive, so they cannot turn into negative
    // keys.
    if (f.type == 2 && !f.texts.empty() && f.texts[0].size() == 1) v = std::uint8_t(f.texts[0][0]);
  } else {
    v = number(f);
  }
  if (v)
    for (const auto& [k, w] : e.words)
      if (k == *v) return std::string(w);
  return fmt::format("[reserved {} {}]", e.reserved, generic(f));
}

// ---- special rules --------------------------------------------------------------------------------------

std::optional<std::string> date_time(const ExifField& f) {
  if (f.type != 2 || f.texts.empty()) return std::nullopt;
  std::string_view s = f.texts[0];
  // Dates filled with blanks, with or without their colons, mean an unknown time. They have to be
  // caught before the digit check below, which would reject them and leave quoted blanks as the
  // result.
  if (s == "    :  :     :  :  " || s == std::string(19, ' ')) return "unknown";
  // The length test comes first because the index tests rely on it. Text after the 19th character
  // is tolerated and ignored.
  if (s.size() < 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  std::string_view parts[6] = {s.substr(0, 4), s.substr(5, 2), s.substr(8, 2), s.substr(11, 2), s.substr(14, 2),
                               s.substr(17, 2)};
  for (auto p : parts)
    if (!digits(p)) return std::nullopt;
  // "2024:05:06 07:08:09" becomes "2024-05-06 07:08:09". Only the shape is checked, not the
  // ranges, so month 13 passes through as written. The width of 4 restores the leading zeros that
  // stoi drops from the year.
  return fmt::format("{:04}-{}-{} {}:{}:{}", std::stoi(std::string(parts[0])), parts[1], parts[2], parts[3], parts[4],
                     parts[5]);
}

// Splits four ASCII digits into two numbers, "0232" into 2 and 32. The digit check must precede
// the conversions, and two digits can never overflow an int.
std::optional<std::pair<int, int>> version(const ExifField& f) {
  if (f.type != 7 || f.bytes.size() != 4 || !digits(f.bytes)) return std::nullopt;
  return std::pair{std::stoi(f.bytes.substr(0, 2)), std::stoi(f.bytes.substr(2, 2))};
}

// An empty result means that the rule does not apply to this type, count or value, not that the
// field is invalid; own() then tries the enumerations and at last generic().
std::optional<std::string> special(std::string_view name, const ExifField& f) {
  auto nums = [&](std::size_t k) -> std::optional<std::vector<std::int64_t>> {
    if (!is_number_type(f) || f.ints.size() < k) return std::nullopt;
    return f.ints;
  };
  // Accepts only the unsigned type 5, unlike is_rational(). It also guards rd below, which indexes
  // without a check, so rats(k) must succeed before rd is called with an index under k.
  auto rats = [&](std::size_t k) { return f.type == 5 && f.rationals.size() >= k; };
  auto rd = [&](std::size_t i) { return ratio(f.rationals[i].first, f.rationals[i].second); };
  if (name == "ExposureTime") {
    if (!rats(1)) return std::nullopt;
    auto [n, d] = f.rationals[0];
    // Times under one second become a fraction with numerator 1: 10/1250 gives 1250/10 = 125,
    // hence "1/125". From one second up the plain quotient is used, so 5/2 gives "2.5". A zero
    // numerator is left to generic() because it would be the divisor here.
    if (n < d) {
      if (n == 0) return std::nullopt;
      return "1/" + ratio(d, n);
    }
    return ratio(n, d);
  }
  if (name == "DateTime" || name == "DateTimeOriginal" || name == "DateTimeDigitized") return date_time(f);
  if (name == "ExifVersion" || name == "FlashpixVersion") {
    auto v = version(f);
    if (!v) return std::nullopt;
    // A trailing zero in the second half is dropped: "0232" gives "2.32", while "0230" gives "2.3"
    // and "0100" gives "1.0".
    if (v->second % 10 != 0) return fmt::format("{}.{:02}", v->first, v->second);
    return fmt::format("{}.{}", v->first, v->second / 10);
  }
  if (name == "InteroperabilityVersion") {
    auto v = version(f);
    if (!v) return std::nullopt;
    // Here both digits are kept, so "0100" gives "1.00".
    return fmt::format("{}.{:02}", v->first, v->second);
  }
  if (name == "ComponentsConfiguration") {
    if (f.type != 7) return std::nullopt;
    static constexpr std::string_view w[] = {"_", "Y", "Cb", "Cr", "R", "G", "B"};
    std::string out;
    // Symbols are joined without a separator, so the bytes 1, 2, 3, 0 give "YCbCr_". Values above
    // 6 have no symbol and show as "?", which also keeps the index inside the array.
    for (unsigned char c : f.bytes) out += c < 7 ? w[c] : "?";
    return out;
  }
  if (name == "YCbCrSubSampling") {
    auto n = nums(2);
    if (!n) return std::nullopt;
    std::int64_t h = (*n)[0], v = (*n)[1];
    if (h == 1 && v == 1) return "full horizontally, full vertically (4:4:4)";
    if (h == 2 && v == 1) return "half horizontally, full vertically (4:2:2)";
    if (h == 2 && v == 2) return "half horizontally, half vertically (4:2:0)";
    if (h == 4 && v == 1) return "quarter horizontally, full vertically (4:1:1)";
    if (h == 4 && v == 2) return "quarter horizontally, half vertically";
    if (h == 4 && v == 4) return "quarter horizontally, quarter vertically";
    return std::nullopt;
  }
  if (name == "SubjectArea" || name == "SubjectLocation") {
    if (!is_number_type(f)) return std::nullopt;
    const auto& n = f.ints;
    // The number of values selects the shape; any other count falls back to the plain list.
    if (n.size() == 2) return fmt::format("point (x={}, y={})", n[0], n[1]);
    if (n.size() == 3) return fmt::format("circle (x={}, y={}, d={})", n[0], n[1], n[2]);
    if (n.size() == 4) return fmt::format("rectangle (x={}, y={}, w={}, h={})", n[0], n[1], n[2], n[3]);
    return std::nullopt;
  }
  if (name == "SubjectDistance") {
    if (is_rational(f) && !f.rationals.empty()) {
      // Both special meanings sit in the numerator, so the denominator plays no part in them.
      // Infinity is tested only for type 5, because all bits set is an unsigned pattern.
      if (f.type == 5 && f.rationals[0].first == 0xFFFFFFFF) return "infinity";
      if (f.rationals[0].first == 0) return "unknown";
    }
    return decimal(f);
  }
  if (name == "DigitalZoomRatio") {
    if (is_rational(f) && !f.rationals.empty() && f.rationals[0].first == 0) return "unused";
    return decimal(f);
  }
  if (name == "FocalLengthIn35mmFilm") {
    // An empty optional never equals 0, so a field of the wrong type also takes the return below
    // and is printed generically, as are nonzero lengths.
    if (number(f) == 0) return "unknown";
    return std::nullopt;
  }
  if (name == "Flash") {
    auto v = number(f);
    if (!v) return std::nullopt;
    // The value is a bit field: bit 0 fired, bits 1-2 return light, bits 3-4 mode, bit 5 no flash
    // function, bit 6 red-eye. For 0x19 bit 0 is set, (25 >> 1) & 3 is 0 and (25 >> 3) & 3 is 3,
    // which gives "fired, no return light detection function, auto".
    std::uint64_t x = std::uint64_t(*v);
    static constexpr std::string_view ret[] = {"no return light detection function", "return light status 1 (reserved)",
                                               "return light not detected", "return light detected"};
    static constexpr std::string_view mode[] = {"auto mode 0 (unknown)", "forced", "suppressed", "auto"};
    std::string out = (x & 1) ? "fired" : "not fired";
    out += ", ";
    out += ret[(x >> 1) & 3];
    out += ", ";
    out += mode[(x >> 3) & 3];
    if (x & 0x20) out += ", no function present";
    if (x & 0x40) out += ", red-eye reduction";
    // Anything from bit 7 up is reported rather than dropped, so a value with undefined bits can
    // be told from one without them.
    if (x >> 7) out += ", unknown MSB bits";
    return out;
  }
  if (name == "LensSpecification") {
    if (!rats(4)) return std::nullopt;
    return fmt::format("{}-{} mm, f/{}-{}", rd(0), rd(1), rd(2), rd(3));
  }
  if (name == "SourceImageNumberOfCompositeImage") {
    auto n = nums(2);
    if (!n) return std::nullopt;
    return fmt::format("total {}, used {}", (*n)[0], (*n)[1]);
  }
  if (name == "GPSVersionID") {
    if (f.type != 1 || f.ints.size() < 4) return std::nullopt;
    return fmt::format("{}.{}.{}.{}", f.ints[0], f.ints[1], f.ints[2], f.ints[3]);
  }
  if (name == "GPSLatitude" || name == "GPSLongitude" || name == "GPSDestLatitude" || name == "GPSDestLongitude") {
    if (!rats(3)) return std::nullopt;
    return fmt::format("{} deg {} min {} sec", rd(0), rd(1), rd(2));
  }
  if (name == "GPSLatitudeRef" || name == "GPSLongitudeRef" || name == "GPSDestLatitudeRef" ||
      name == "GPSDestLongitudeRef") {
    // A single capital letter is passed on bare so that it reads well after the coordinate, as in
    // "... sec N". Other text goes through generic() and appears in quotes.
    if (f.type == 2 && !f.texts.empty() && f.texts[0].size() == 1 && f.texts[0][0] >= 'A' && f.texts[0][0] <= 'Z')
      return f.texts[0];
    return std::nullopt;
  }
  if (name == "GPSTimeStamp") {
    if (!rats(3)) return std::nullopt;
    auto part = [&](std::size_t i) {
      double v = double(f.rationals[i].first) / double(f.rationals[i].second);
      // Pads the whole part to two digits while keeping fractions: 9/1, 5/1 and 3050/100 give
      // "09:05:30.5".
      return (v < 10 ? "0" : "") + num(v);
    };
    return part(0) + ":" + part(1) + ":" + part(2);
  }
  if (name == "GPSDateStamp") {
    if (f.type != 2 || f.texts.empty()) return std::nullopt;
    std::string_view s = f.texts[0];
    if (s.size() < 10 || s[4] != ':' || s[7] != ':' || !digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) ||
        !digits(s.substr(8, 2)))
      return std::nullopt;
    return fmt::format("{:04}-{}-{}", std::stoi(std::string(s.substr(0, 4))), s.substr(5, 2), s.substr(8, 2));
  }
  if (name == "GPSProcessingMethod") {
    if (f.type != 7) return std::nullopt;
    // The bytes are shown as escaped text, where generic() would print them in hex.
    return quote_text(f.bytes);
  }
  return std::nullopt;
}

// These names are tried first in own(), so an entry for one of them in special() or enums() would
// have no effect.
bool decimal_rule(std::string_view n) {
  static const std::string_view names[] = {
      "XResolution", "YResolution", "WhitePoint", "PrimaryChromaticities", "YCbCrCoefficients",
      "ReferenceBlackWhite", "FNumber", "CompressedBitsPerPixel", "ShutterSpeedValue", "ApertureValue",
      "ExposureBiasValue", "MaxApertureValue", "FocalLength", "FlashEnergy", "FocalPlaneXResolution",
      "FocalPlaneYResolution", "ExposureIndex", "Gamma", "GPSAltitude", "GPSDOP", "GPSSpeed", "GPSTrack",
      "GPSImgDirection", "GPSDestBearing", "GPSDestDistance", "GPSHPositioningError"};
  for (auto x : names)
    if (x == n) return true;
  return false;
}

bool decimal_unknown_rule(std::string_view n) {
  return n == "BrightnessValue" || n == "Temperature" || n == "Humidity" || n == "Pressure" || n == "WaterDepth" ||
         n == "Acceleration" || n == "CameraElevationAngle";
}

// Gives the value alone, without units and without looking at other fields. The order is the
// precedence: the two decimal rules always answer, special() may decline, and an enumeration
// answers for every value because unlisted ones become reserved text.
std::string own(std::string_view name, const ExifField& f) {
  if (decimal_rule(name)) return decimal(f);
  if (decimal_unknown_rule(name)) return decimal_or_unknown(f);
  if (auto s = special(name, f)) return *s;
  if (auto it = enums().find(name); it != enums().end()) return render_enum(name, it->second, f);
  return generic(f);
}

// ---- unit patterns ---------------------------------------------------------------------------------------

struct Context {
  // Held by reference, and find() returns pointers into it, so the vector must outlive the context
  // and must not grow while it is in use.
  const std::vector<ExifField>& fields;
  // Matches on image as well as group, so a value is never combined with the unit of a different
  // image. With duplicate tags the first one wins, the same choice read_exif_tags() makes for
  // rows.
  const ExifField* find(ExifGroup g, std::uint32_t image, std::string_view name) const {
    auto tag = tag_number(g, name);
    if (!tag) return nullptr;
    for (const auto& f : fields)
      if (f.group == g && f.image == image && f.tag == *tag) return &f;
    return nullptr;
  }
};

// The other tag's rendering, or its default's, or "[X missing]".
std::string other(const Context& c, const ExifField& self, std::string_view name) {
  // Calls own() and not render(), so the companion brings no unit of its own and the lookup cannot
  // recurse.
  if (const ExifField* o = c.find(self.group, self.image, name)) return own(name, *o);
  // An absent companion is replaced by a field built with its default value and rendered by the
  // same tables, which keeps the wording identical to a stored one: 2 gives "inch", 0 "above sea
  // level", K "km/h" or "km", T "true direction". Latitude and longitude references have no
  // default, because a guessed hemisphere would change the position.
  ExifField d;
  d.group = self.group;
  if (name == "ResolutionUnit" || name == "FocalPlaneResolutionUnit") {
    d.type = 3;
    d.count = 1;
    d.ints = {2};
  } else if (name == "GPSAltitudeRef") {
    d.type = 1;
    d.count = 1;
    d.ints = {0};
  } else if (name == "GPSSpeedRef" || name == "GPSDestDistanceRef") {
    d.type = 2;
    // A text count includes the terminating NUL, so one letter counts as 2.
    d.count = 2;
    d.texts = {"K"};
  } else if (name == "GPSTrackRef" || name == "GPSImgDirectionRef" || name == "GPSDestBearingRef") {
    d.type = 2;
    d.count = 2;
    d.texts = {"T"};
  } else {
    return fmt::format("[{} missing]", name);
  }
  return own(name, d);
}

// Adds units and companion tags to the text from own(), choosing by name alone. An XResolution of
// 72/1 with no ResolutionUnit gives "72 pixels per inch", and a GPSAltitude of 1234/10 with
// reference 0 gives "123.4 meters above sea level". Names without a pattern keep their text
// unchanged.
std::string render(const Context& c, std::string_view name, const ExifField& f) {
  std::string v = own(name, f);
  auto is = [&](std::initializer_list<std::string_view> l) {
    for (auto x : l)
      if (x == name) return true;
    return false;
  };
  if (is({"ImageWidth", "ImageLength", "PixelXDimension", "PixelYDimension", "RelatedImageWidth", "RelatedImageLength"}))
    return v + " pixels";
  if (is({"XResolution", "YResolution"})) return v + " pixels per " + other(c, f, "ResolutionUnit");
  if (is({"FocalPlaneXResolution", "FocalPlaneYResolution"}))
    return v + " pixels per " + other(c, f, "FocalPlaneResolutionUnit");
  if (name == "ExposureTime") return v + " s";
  if (name == "FNumber") return "f/" + v;
  if (is({"ShutterSpeedValue", "ApertureValue", "BrightnessValue", "ExposureBiasValue", "MaxApertureValue"}))
    return v + " EV";
  if (is({"SubjectDistance", "WaterDepth", "GPSHPositioningError"})) return v + " m";
  if (is({"FocalLength", "FocalLengthIn35mmFilm"})) return v + " mm";
  if (name == "Temperature") return v + " degC";
  if (name == "Humidity") return v + " %";
  if (name == "Pressure") return v + " hPa";
  if (name == "Acceleration") return v + " mGal";
  if (name == "CameraElevationAngle") return v + " deg";
  if (name == "FlashEnergy") return v + " BCPS";
  if (name == "GPSLatitude") return v + " " + other(c, f, "GPSLatitudeRef");
  if (name == "GPSLongitude") return v + " " + other(c, f, "GPSLongitudeRef");
  if (name == "GPSDestLatitude") return v + " " + other(c, f, "GPSDestLatitudeRef");
  if (name == "GPSDestLongitude") return v + " " + other(c, f, "GPSDestLongitudeRef");
  if (name == "GPSAltitude") return v + " meters " + other(c, f, "GPSAltitudeRef");
  if (name == "GPSSpeed") return v + " " + other(c, f, "GPSSpeedRef");
  if (name == "GPSTrack") return v + " degrees in " + other(c, f, "GPSTrackRef");
  if (name == "GPSImgDirection") return v + " degrees in " + other(c, f, "GPSImgDirectionRef");
  if (name == "GPSDestBearing") return v + " degrees in " + other(c, f, "GPSDestBearingRef");
  if (name == "GPSDestDistance") return v + " " + other(c, f, "GPSDestDistanceRef");
  return v;
}

// More than 200 Unicode scalar values: the first 200 and "…".
void cut(std::string& s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and do not start a character, so they are
    // not counted.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Reached at the first byte of the 201st character, so cutting at i never splits a sequence,
    // and a text of exactly 200 stays whole. The appended mark makes a cut value 201 characters
    // long.
    if (chars == 200) {
      s.resize(i);
      s += "\xE2\x80\xA6";
      return;
    }
    ++chars;
  }
}

}  // namespace

std::vector<ExifTagDto> read_exif_tags(std::string_view file) {
  std::vector<ExifField> fields;
  // A file whose fields cannot be read gives an empty list, so the caller cannot tell it from one
  // without tags.
  if (!read_exif_fields(file, fields)) return {};
  Context ctx{fields};
  // Keyed by "Group.Name", which both drops duplicates and puts the rows in byte order of the key:
  // Exif, Gps, Interop, then Tiff.
  std::map<std::string, ExifTagDto> rows;
  for (const auto& f : fields) {
    if (f.image != 0) continue;
    ExifTagDto t;
    t.group = std::string(kGroupNames[int(f.group)]);
    t.name = tag_name(f.group, f.tag);
    t.key = t.group + "." + t.name;
    // The first field with a key wins; later ones are skipped before any rendering is done.
    if (rows.contains(t.key)) continue;
    // Long binary values are summarised by size: 64 entries are still printed, 65 give "<65
    // bytes>". Tag 37500 (MakerNote) of type 7 is summarised at any length. For type 1 each
    // element of ints is one byte, so its size is the byte count.
    if ((f.type == 1 && f.ints.size() > 64) || (f.type == 7 && f.bytes.size() > 64) ||
        (f.type == 7 && f.group == ExifGroup::Exif && f.tag == 37500)) {
      t.value = fmt::format("<{} bytes>", f.type == 1 ? f.ints.size() : f.bytes.size());
    } else {
      t.value = render(ctx, t.name, f);
      cut(t.value);
    }
    // The key is copied out first because t, with its key member, is moved into the map in the
    // same call.
    std::string key = t.key;
    rows.emplace(std::move(key), std::move(t));
  }
  std::vector<ExifTagDto> out;
  out.reserve(rows.size());
  // Walking the map gives the sorted order. The rows are moved out, which leaves the map's values
  // hollow, so it must not be read after this loop.
  for (auto& [k, v] : rows) out.push_back(std::move(v));
  return out;
}

}  // namespace paravonix::media
