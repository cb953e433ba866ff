// PNG through libpng. libpng reports errors by longjmp, so the calls that may jump live in one plain
// function whose frame owns nothing with a destructor; buffers it fills are owned by the caller.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoders.hpp"

namespace paravonix::media::dec {
namespace {

constexpr png_uint_32 kChunkMallocMax = 8u << 20;

// A byte range of the file that libpng never sees: a whole ancillary chunk over the allocation cap.
struct Skip {
  std::size_t from, to;
};

struct PngSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
  char error[200];
  std::vector<Skip> skips;  // ascending, disjoint
  std::size_t next_skip;
};

std::uint32_t load_be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// libpng would allocate such a chunk's declared length before reading it, and refusing it would refuse a
// picture whose pixels are fine. Only chunks that lie wholly inside the data are skipped: one that runs past
// the end is left to libpng, which stops at its header.
void find_skips(PngSource& s) {
  constexpr std::uint32_t kIend = 0x49454E44;  // "IEND"
  std::size_t at = 8;
  while (at <= s.size && s.size - at >= 12) {
    std::uint32_t len = load_be32(s.data + at);
    std::uint32_t type = load_be32(s.data + at + 4);
    if (len > PNG_UINT_31_MAX || type == kIend) break;
    if (std::size_t(len) > s.size - at - 12) break;
    std::size_t end = at + 12 + len;
    bool ancillary = (s.data[at + 4] & 0x20) != 0;
    if (ancillary && len > kChunkMallocMax) s.skips.push_back({at, end});
    at = end;
  }
}

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  while (n > 0) {
    while (s->next_skip < s->skips.size() && s->skips[s->next_skip].from <= s->pos) {
      if (s->pos < s->skips[s->next_skip].to) s->pos = s->skips[s->next_skip].to;
      ++s->next_skip;
    }
    std::size_t room = s->next_skip < s->skips.size() ? s->skips[s->next_skip].from : s->size;
    std::size_t take = std::min<std::size_t>(n, room - s->pos);
    if (take == 0) png_error(png, "Unexpected end of PNG data");
    std::memcpy(out, s->data + s->pos, take);
    s->pos += take;
    out += take;
    n -= take;
  }
}

void png_on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  std::snprintf(s->error, sizeof s->error, "%s", msg);
  png_longjmp(png, 1);
}

// libpng reports a chunk over png_set_chunk_malloc_max as a benign error, which a read struct turns into a
// warning and then allocates the chunk's declared length anyway: that one warning ends the read. Image data is
// streamed, never held whole, and libpng's own estimate of its size is short for data that does not compress.
void png_on_warning(png_structp png, png_const_charp msg) {
  constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT"
  if (msg && std::strstr(msg, "chunk data is too large") && png_get_io_chunk_type(png) != kIdat) png_on_error(png, msg);
}

struct PngInfo {
  png_uint_32 width, height;
  int bit_depth, color_type, interlace;
  bool trns;
  std::size_t rowbytes;
  int channels;
};

// Phase 1 (rows == nullptr): header. Phase 2: the caller sized rows (one row, or the whole picture
// when interlaced) and row_sink copies each finished row out.
using RowSink = void (*)(void* ctx, std::uint32_t y, const unsigned char* row);

int png_run(PngSource* src, PngInfo* info, unsigned char* (*alloc)(void*, std::size_t), void* actx,
            RowSink sink, void* sctx) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_on_error, png_on_warning);
  if (!png) return -1;
  png_infop pi = png_create_info_struct(png);
  if (!pi) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  png_set_read_fn(png, src, png_read_mem);
  png_set_error_fn(png, src, png_on_error, png_on_warning);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &pi, nullptr);
    return 1;
  }
  // The header is read whatever its sides, so that the loader can refuse them with its own text; only the
  // decode is held to the limits.
  if (alloc) png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  else png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_set_chunk_cache_max(png, 1000);
  // Every chunk's CRC is still checked; the zlib checksum over the same data only costs time.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, pi);
  int ct = png_get_color_type(png, pi);
  info->width = png_get_image_width(png, pi);
  info->height = png_get_image_height(png, pi);
  info->bit_depth = png_get_bit_depth(png, pi);
  info->color_type = ct;
  info->interlace = png_get_interlace_type(png, pi);
  info->trns = png_get_valid(png, pi, PNG_INFO_tRNS) != 0;
  if (!alloc) {
    png_destroy_read_struct(&png, &pi, nullptr);
    return 0;
  }
  if (!within_decoder_limits(info->width, info->height)) png_error(png, kLimitsText);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, pi);
  info->rowbytes = png_get_rowbytes(png, pi);
  info->channels = png_get_channels(png, pi);
  bool whole = passes > 1;
  std::size_t need = whole ? info->rowbytes * info->height : info->rowbytes;
  if (whole && need > kMaxDecoderAlloc) png_error(png, kLimitsText);
  unsigned char* buf = alloc(actx, need);
  if (!buf) png_error(png, "Out of memory");
  if (whole) {
    for (int p = 0; p < passes; ++p)
      for (png_uint_32 y = 0; y < info->height; ++y) png_read_row(png, buf + info->rowbytes * y, nullptr);
    for (png_uint_32 y = 0; y < info->height; ++y) sink(sctx, y, buf + info->rowbytes * y);
  } else {
    for (png_uint_32 y = 0; y < info->height; ++y) {
      png_read_row(png, buf, nullptr);
      sink(sctx, y, buf);
    }
  }
  png_destroy_read_struct(&png, &pi, nullptr);
  return 0;
}

ColorType png_color_type(const PngInfo& i) {
  bool sixteen = i.bit_depth == 16;
  switch (i.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return i.trns ? (sixteen ? ColorType::La16 : ColorType::La8) : (sixteen ? ColorType::L16 : ColorType::L8);
    case PNG_COLOR_TYPE_GRAY_ALPHA: return sixteen ? ColorType::La16 : ColorType::La8;
    case PNG_COLOR_TYPE_PALETTE: return i.trns ? ColorType::Rgba8 : ColorType::Rgb8;
    case PNG_COLOR_TYPE_RGB:
      return i.trns ? (sixteen ? ColorType::Rgba16 : ColorType::Rgba8) : (sixteen ? ColorType::Rgb16 : ColorType::Rgb8);
    default: return sixteen ? ColorType::Rgba16 : ColorType::Rgba8;
  }
}

struct SinkCtx {
  PixelBuffer* out;
  const PngInfo* info;
};

void png_sink(void* c, std::uint32_t y, const unsigned char* row) {
  auto* s = static_cast<SinkCtx*>(c);
  int ch = s->info->channels;
  bool sixteen = s->info->bit_depth == 16;
  std::uint8_t* d = s->out->rgba.data() + std::size_t(y) * s->out->width * 4;
  const std::uint32_t w = s->out->width;
  if (!sixteen && ch == 4) {
    std::memcpy(d, row, std::size_t(w) * 4);
    return;
  }
  if (!sixteen && ch == 3) {
    for (std::uint32_t x = 0; x < w; ++x, d += 4, row += 3) {
      d[0] = row[0];
      d[1] = row[1];
      d[2] = row[2];
      d[3] = 255;
    }
    return;
  }
  if (sixteen && (ch == 3 || ch == 4)) {
    auto s16 = [](const unsigned char* p) { return from16((std::uint32_t(p[0]) << 8) | p[1]); };
    for (std::uint32_t x = 0; x < w; ++x, d += 4, row += ch * 2) {
      d[0] = s16(row);
      d[1] = s16(row + 2);
      d[2] = s16(row + 4);
      d[3] = ch == 4 ? s16(row + 6) : 255;
    }
    return;
  }
  for (std::uint32_t x = 0; x < w; ++x, d += 4) {
    std::uint8_t v[4] = {0, 0, 0, 255};
    for (int k = 0; k < ch; ++k) {
      v[k] = sixteen ? from16((std::uint32_t(row[(x * ch + k) * 2]) << 8) | row[(x * ch + k) * 2 + 1])
                     : row[x * ch + k];
    }
    put_rgba(d, v, ch);
  }
}

unsigned char* vec_alloc(void* c, std::size_t n) {
  auto* v = static_cast<std::vector<unsigned char>*>(c);
  try {
    v->resize(n);
  } catch (...) {
    return nullptr;
  }
  return v->data();
}

}  // namespace

Result png(std::string_view bytes, PixelBuffer* out) {
  PngSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}, {}, 0};
  find_skips(src);
  PngInfo info{};
  int rc = png_run(&src, &info, nullptr, nullptr, nullptr, nullptr);
  if (rc < 0) return std::unexpected(std::string("Out of memory"));
  if (rc > 0) return std::unexpected(std::string(src.error));
  ImageHeader h{info.width, info.height, png_color_type(info)};
  for (const Skip& k : src.skips) h.unreadChunks.emplace_back(reinterpret_cast<const char*>(src.data + k.from + 4), 4);
  if (!out) return h;
  if (!within_decoder_limits(info.width, info.height)) return std::unexpected(std::string(kLimitsText));
  prepare(*out, info.width, info.height);
  std::vector<unsigned char> rows;
  src.pos = 0;
  src.next_skip = 0;
  SinkCtx sc{out, &info};
  rc = png_run(&src, &info, vec_alloc, &rows, png_sink, &sc);
  if (rc < 0) return std::unexpected(std::string("Out of memory"));
  if (rc > 0) return std::unexpected(std::string(src.error));
  return h;
}

}  // namespace paravonix::media::dec
