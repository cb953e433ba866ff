// TIFF through libtiff over memory, with a per-handle error handler (no process-wide state) and a cap
// on any single allocation. 8/16-bit grey and RGB (with or without alpha) and 32-bit float RGB are read
// as stored; everything else goes through libtiff's RGBA reader.
#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "decoders.hpp"

namespace paravonix::media::dec {
namespace {

// Decodes a TIFF image from memory into RGBA, or stops at its size and colour type when no output
// buffer is given. One TiffMem serves as client data for both the I/O callbacks and the message
// handlers, so the read position and the first error text share one object for the whole call.
// tiff_layout decides whether the stored samples can be used directly; if so, tiles or scanlines
// go through convert_row, otherwise libtiff builds an RGBA raster. TiffMem borrows the input bytes
// and must outlive the TIFF handle.
struct TiffMem {
  const unsigned char* data;
  toff_t size;
  toff_t pos;
  std::string error;
};

// Gives a short count at the end of the data and 0 past it: with size 100 and pos 90, a request
// for 20 copies 10. Comparing pos with size first keeps the unsigned subtraction from wrapping.
tmsize_t t_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (n < 0) return -1;
  toff_t take = std::min<toff_t>(toff_t(n), m->pos < m->size ? m->size - m->pos : 0);
  std::memcpy(buf, m->data + m->pos, take);
  m->pos += take;
  return tmsize_t(take);
}
tmsize_t t_write(thandle_t, void*, tmsize_t) { return -1; }
// A position past the end is accepted here; t_read then delivers nothing.
toff_t t_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  m->pos = base + off;
  return m->pos;
}
int t_close(thandle_t) { return 0; }
toff_t t_size(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
// Returning 0 tells libtiff that no mapping is available, so the data arrives through t_read.
int t_map(thandle_t, void**, toff_t*) { return 0; }
void t_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message only, since later ones often just follow from it; fail_text hands it to
// the caller. Returning 1 marks the message as handled, so libtiff does not pass it on to the
// process-wide handler.
int t_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMem*>(user);
  if (m->error.empty()) {
    char buf[300];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = module ? std::string(module) + ": " + buf : std::string(buf);
  }
  return 1;
}
int t_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

struct Layout {
  std::uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
                planar = PLANARCONFIG_CONTIG, extra = 0;
  bool direct = false;  // read as stored, else via the RGBA reader
  ColorType type = ColorType::Rgba8;
};

Layout tiff_layout(TIFF* t) {
  Layout l;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
  std::uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &l.extra, &extra_types);
  // libtiff supplies no default for this tag, so a file without it is taken as grey with black at
  // zero.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // With one sample per pixel, separate planes and interleaved samples have the same layout.
  bool contig = l.planar == PLANARCONFIG_CONTIG || l.samples == 1;
  // A second grey sample, or a fourth RGB one below, is taken as alpha only when exactly one extra
  // sample is declared.
  bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && (l.samples == 1 || (l.samples == 2 && l.extra == 1));
  bool rgb = l.photometric == PHOTOMETRIC_RGB && (l.samples == 3 || (l.samples == 4 && l.extra == 1));
  // Despite the name, this covers the current JPEG compression as well as the old one; both go to
  // the RGBA reader.
  bool ojpeg = compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG;
  if (contig && !ojpeg && (grey || rgb)) {
    bool alpha = l.samples == 2 || l.samples == 4;
    if (l.format == SAMPLEFORMAT_UINT && l.bits == 8) {
      l.direct = true;
      l.type = grey ? (alpha ? ColorType::La8 : ColorType::L8) : (alpha ? ColorType::Rgba8 : ColorType::Rgb8);
    } else if (l.format == SAMPLEFORMAT_UINT && l.bits == 16) {
      l.direct = true;
      l.type = grey ? (alpha ? ColorType::La16 : ColorType::L16) : (alpha ? ColorType::Rgba16 : ColorType::Rgb16);
    } else if (l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32 && rgb) {
      l.direct = true;
      l.type = alpha ? ColorType::Rgba32F : ColorType::Rgb32F;
    }
  }
  return l;
}

std::uint8_t from_float(float f) {
  if (!(f > 0.0f)) return 0;  // NaN too
  if (f >= 1.0f) return 255;
  // The returns above leave f strictly between 0 and 1, so the result fits a byte: 0.5 gives
  // 127.5, which rounds to 128.
  return std::uint8_t(std::lround(double(f) * 255.0));
}

// One row of stored samples to RGBA.
void convert_row(const Layout& l, const unsigned char* s, std::uint32_t n, std::uint8_t* d) {
  int ch = l.samples;
  for (std::uint32_t x = 0; x < n; ++x, d += 4) {
    std::uint8_t v[4] = {0, 0, 0, 255};
    for (int k = 0; k < ch && k < 4; ++k) {
      std::size_t i = std::size_t(x) * ch + k;
      if (l.bits == 8) v[k] = s[i];
      else if (l.bits == 16) {
        std::uint16_t u;
        // libtiff has already put the sample in host byte order, so its bytes are copied
        // unchanged. from16 then scales it: 32768 becomes 128 and 65535 becomes 255.
        std::memcpy(&u, s + i * 2, 2);
        v[k] = from16(u);
      } else {
        float f;
        std::memcpy(&f, s + i * 4, 4);
        v[k] = from_float(f);
      }
    }
    put_rgba(d, v, ch);
  }
}

std::string fail_text(TiffMem& m, const char* fallback) { return m.error.empty() ? std::string(fallback) : m.error; }

}  // namespace

Result tiff(std::string_view bytes, PixelBuffer* out) {
  TiffMem mem{reinterpret_cast<const unsigned char*>(bytes.data()), toff_t(bytes.size()), 0, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return std::unexpected(std::string("Out of memory"));
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxDecoderAlloc));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, t_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, t_warning, &mem);
  // t is declared after mem and so is closed first, while the callbacks can still reach mem. The
  // "m" in the mode turns memory mapping off.
  std::unique_ptr<TIFF, TiffCloser> t(
      TIFFClientOpenExt("memory", "rm", &mem, t_read, t_write, t_seek, t_close, t_size, t_map, t_unmap, opts));
  TIFFOpenOptionsFree(opts);
  if (!t) return std::unexpected(fail_text(mem, "Cannot open TIFF"));
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 ||
      h == 0)
    return std::unexpected(fail_text(mem, "TIFF has no image size"));
  // Also bounds the RGBA raster below, which needs the same w * h * 4 bytes as the output.
  if (!within_decoder_limits(w, h)) return std::unexpected(std::string(kLimitsText));
  Layout l = tiff_layout(t.get());
  ImageHeader hdr{w, h, l.type};
  if (!out) return hdr;
  // A failure after this point leaves out resized, holding zeros or the pixels converted so far.
  prepare(*out, w, h);
  if (!l.direct) {
    std::vector<std::uint32_t> raster;
    raster.resize(std::size_t(w) * h);
    // Top-left orientation puts the raster in the same order as the output; the final 1 stops at
    // the first error.
    if (!TIFFReadRGBAImageOriented(t.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
      return std::unexpected(fail_text(mem, "Cannot decode TIFF"));
    // libtiff can report an error and still return success, so any message recorded since the open
    // fails the decode.
    if (!mem.error.empty()) return std::unexpected(mem.error);
    std::uint8_t* d = out->rgba.data();
    for (std::uint32_t p : raster) {
      d[0] = TIFFGetR(p);
      d[1] = TIFFGetG(p);
      d[2] = TIFFGetB(p);
      d[3] = TIFFGetA(p);
      d += 4;
    }
    return hdr;
  }
  // Direct layouts have 8, 16 or 32 bits, so the division is exact: 16-bit RGB takes 3 * 2 = 6
  // bytes.
  std::size_t px_bytes = std::size_t(l.samples) * (l.bits / 8);
  if (TIFFIsTiled(t.get())) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t.get(), TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t.get(), TIFFTAG_TILELENGTH, &th);
    tmsize_t ts = TIFFTileSize(t.get());
    // convert_row steps through the buffer by tw * px_bytes per row, so libtiff's tile size must
    // cover that whole area.
    if (tw == 0 || th == 0 || ts <= 0 || std::uint64_t(ts) > kMaxDecoderAlloc ||
        std::uint64_t(tw) * th * px_bytes > std::uint64_t(ts))
      return std::unexpected(fail_text(mem, "Invalid TIFF tile size"));
    std::vector<unsigned char> tile(static_cast<std::size_t>(ts));
    for (std::uint32_t ty = 0; ty < h; ty += th)
      for (std::uint32_t tx = 0; tx < w; tx += tw) {
        if (TIFFReadTile(t.get(), tile.data(), tx, ty, 0, 0) < 0)
          return std::unexpected(fail_text(mem, "Cannot read TIFF tile"));
        // Edge tiles are stored at full size and clipped here: with w 100 and tw 64, the second
        // tile supplies 36 columns, while its row stride stays 64 pixels.
        std::uint32_t cols = std::min(tw, w - tx);
        for (std::uint32_t r = 0; r < th && ty + r < h; ++r)
          convert_row(l, tile.data() + std::size_t(r) * tw * px_bytes, cols,
                      out->rgba.data() + (std::size_t(ty + r) * w + tx) * 4);
      }
    return hdr;
  }
  tmsize_t line = TIFFScanlineSize(t.get());
  if (line <= 0 || std::uint64_t(line) > kMaxDecoderAlloc || std::uint64_t(w) * px_bytes > std::uint64_t(line))
    return std::unexpected(fail_text(mem, "Invalid TIFF row size"));
  std::vector<unsigned char> row(static_cast<std::size_t>(line));
  // Rows are read in ascending order, because compressed strips cannot generally be entered in the
  // middle.
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(t.get(), row.data(), y, 0) < 0)
      return std::unexpected(fail_text(mem, "Cannot read TIFF row"));
    convert_row(l, row.data(), w, out->rgba.data() + std::size_t(y) * w * 4);
  }
  return hdr;
}

}  // namespace paravonix::media::dec
