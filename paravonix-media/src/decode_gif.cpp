// GIF through giflib, read record by record only up to the first image (never slurped whole): that
// frame is painted on a transparent screen of the logical screen's size.
#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "decoders.hpp"

namespace paravonix::media::dec {
namespace {

// Decodes the first image of a GIF held in memory. giflib pulls its bytes through gif_read, which
// advances the position in GifSource, so src must outlive the open handle. gif checks the logical
// screen, then walks the records in file order, remembering the latest transparent index until an
// image appears. That frame is decoded row by row into one line buffer and painted at its offset,
// clipped to the screen. GifCloser closes the handle on every return after opening.
struct GifSource {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

int gif_read(GifFileType* g, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  // Near the end this gives fewer bytes than asked, then 0, so pos never passes size.
  std::size_t take = std::min<std::size_t>(std::size_t(n), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, take);
  s->pos += take;
  return int(take);
}

std::string gif_text(int code) {
  const char* t = GifErrorString(code);
  // giflib has no text for some codes, and a std::string must not be built from null.
  return t ? t : "GIF decode error";
}

struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int e;
    if (g) DGifCloseFile(g, &e);
  }
};

}  // namespace

Result gif(std::string_view bytes, PixelBuffer* out) {
  GifSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  int err = 0;
  GifFileType* g = DGifOpen(&src, gif_read, &err);
  if (!g) return std::unexpected(gif_text(err));
  GifCloser closer{g};
  std::uint32_t w = std::uint32_t(g->SWidth), h = std::uint32_t(g->SHeight);
  if (w == 0 || h == 0) return std::unexpected(std::string("Invalid GIF size"));
  if (!within_decoder_limits(w, h)) return std::unexpected(std::string(kLimitsText));
  ImageHeader hdr{w, h, ColorType::Rgba8};
  if (!out) return hdr;
  // The header alone needs only the decoder limits; painting must also meet the picture limit.
  if (!within_picture_limit(w, h)) return std::unexpected(std::string(kLimitsText));
  // -1 matches no index, so without a graphics control block every painted pixel is opaque.
  int transparent = -1;
  for (;;) {
    GifRecordType rec;
    if (DGifGetRecordType(g, &rec) == GIF_ERROR) return std::unexpected(gif_text(g->Error));
    if (rec == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("GIF holds no image"));
    if (rec == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return std::unexpected(gif_text(g->Error));
      while (ext) {
        // ext[0] is the block's length, so at least 4 makes ext[4] readable. Bit 0 of ext[1] says
        // whether that index is transparent; a later block replaces an earlier one.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return std::unexpected(gif_text(g->Error));
      }
      continue;
    }
    if (rec != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return std::unexpected(gif_text(g->Error));
    const GifImageDesc& d = g->Image;
    // A frame's own colour table goes before the screen's.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!map) return std::unexpected(std::string("GIF image has no colour table"));
    if (d.Width <= 0 || d.Height <= 0 || d.Width > 65535 || d.Height > 65535)
      return std::unexpected(std::string("Invalid GIF frame size"));
    // Every row of the frame is decoded, painted or not: a frame may not declare more than a picture may.
    if (!within_picture_limit(std::uint32_t(d.Width), std::uint32_t(d.Height)))
      return std::unexpected(std::string(kLimitsText));
    // The screen is made only once an image is there to paint: a file without one fails before any allocation.
    prepare(*out, w, h);
    std::vector<GifPixelType> line(std::size_t(d.Width));
    // Takes the row's place in the frame, not in decoding order. Clipping happens here, because
    // the frame may reach past the screen: Left 90 and Width 20 on a screen 100 wide paint only x
    // 90 to 99.
    auto paint = [&](int row) {
      int y = d.Top + row;
      if (y < 0 || std::uint32_t(y) >= h) return;
      std::uint8_t* p = out->rgba.data() + std::size_t(y) * w * 4;
      for (int i = 0; i < d.Width; ++i) {
        int x = d.Left + i;
        if (x < 0 || std::uint32_t(x) >= w) continue;
        int idx = line[std::size_t(i)];
        std::uint8_t* q = p + std::size_t(x) * 4;
        // An index beyond the table leaves the colour bytes as they were; only alpha is set.
        if (idx < map->ColorCount) {
          q[0] = map->Colors[idx].Red;
          q[1] = map->Colors[idx].Green;
          q[2] = map->Colors[idx].Blue;
        }
        q[3] = idx == transparent ? 0 : 255;
      }
    };
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For height 10 the order is 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = start[pass]; row < d.Height; row += step[pass]) {
          // Rows outside the screen are read too, since the compressed stream cannot skip them.
          if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::unexpected(gif_text(g->Error));
          paint(row);
        }
    } else {
      for (int row = 0; row < d.Height; ++row) {
        if (DGifGetLine(g, line.data(), d.Width) == GIF_ERROR) return std::unexpected(gif_text(g->Error));
        paint(row);
      }
    }
    return hdr;
  }
}

}  // namespace paravonix::media::dec
