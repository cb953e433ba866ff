// JPEG through libjpeg(-turbo). Errors and the premature-end warning leave by longjmp out of one plain
// function; CMYK is converted here because libjpeg hands it over as it is stored.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "decoders.hpp"

namespace paravonix::media::dec {
namespace {

// Decodes a JPEG in memory in two runs of jpeg_run: the first, without a row buffer, reads only
// the header, and the second delivers pixels once the size has been checked and the output
// prepared. Each decoded row passes through one buffer to jpeg_sink, which widens it to RGBA. The
// libjpeg callbacks report failure by leaving a text in JpegErr and jumping back into jpeg_run,
// which frees the decoder and returns 1. jpeg then turns that text into the error result.
constexpr int kMaxScans = 1000;

struct JpegErr {
  // Must stay the first member: the callbacks get a pointer to it from libjpeg and cast it back to
  // JpegErr.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  bool adobe;
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the decoder still exists.
void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  (*c->err->format_message)(c, e->text);
  std::longjmp(e->jump, 1);
}

// Warnings are quiet except data ending early: cut-off pixels are a failed decode, not grey rows.
void jpeg_message(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) {
    (*c->err->format_message)(c, e->text);
    std::longjmp(e->jump, 1);
  }
}

void jpeg_progress(j_common_ptr c) {
  if (c->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    // A small progressive file can hold a great many scans, each costing a pass over the picture;
    // scan 1001 ends the decode.
    if (d->input_scan_number > kMaxScans) {
      auto* e = reinterpret_cast<JpegErr*>(c->err);
      std::snprintf(e->text, sizeof e->text, "Too many progressive scans");
      std::longjmp(e->jump, 1);
    }
  }
}

struct JpegInfo {
  unsigned width, height;
  J_COLOR_SPACE space;
  int components;
  bool adobe;
};

using RowSink = void (*)(void* ctx, unsigned y, const unsigned char* row, const JpegInfo& info);

// Returns 0 on success and 1 with err->text set. Only plain C structs live here, because longjmp
// must not skip a C++ destructor; the row buffer therefore belongs to the caller.
int jpeg_run(const unsigned char* data, std::size_t size, JpegErr* err, JpegInfo* info, unsigned char* row,
             std::size_t row_cap, RowSink sink, void* sctx) {
  jpeg_decompress_struct cinfo;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&err->mgr);
  err->mgr.error_exit = jpeg_fail;
  err->mgr.emit_message = jpeg_message;
  // Reached again with a nonzero value after a jump. It must be armed before the first libjpeg
  // call that can fail.
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = long(kMaxDecoderAlloc);
  // Set after jpeg_create_decompress, which clears the struct except for its error manager.
  progress.progress_monitor = jpeg_progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, (unsigned long)size);
  jpeg_read_header(&cinfo, TRUE);
  info->width = cinfo.image_width;
  info->height = cinfo.image_height;
  info->space = cinfo.jpeg_color_space;
  info->components = cinfo.num_components;
  info->adobe = cinfo.saw_Adobe_marker;
  if (!row) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  if (!within_decoder_limits(info->width, info->height)) {
    std::snprintf(err->text, sizeof err->text, "%s", kLimitsText);
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
  else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
  else cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // Guards the single row buffer against a row wider than the caller allowed for.
  if (std::size_t(cinfo.output_width) * cinfo.output_components > row_cap) {
    std::snprintf(err->text, sizeof err->text, "Unexpected output size");
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  // From here on this counts samples per pixel in the decoded row, which jpeg_sink uses to choose
  // its branch, and no longer the components stored in the file.
  info->components = cinfo.output_components;
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned y = cinfo.output_scanline;
    JSAMPROW r = row;
    if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) {
      std::snprintf(err->text, sizeof err->text, "Unexpected end of JPEG data");
      jpeg_destroy_decompress(&cinfo);
      return 1;
    }
    sink(sctx, y, row, *info);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

ColorType jpeg_color_type(const JpegInfo& i) {
  // CMYK files report Rgb8 too, since they are converted to RGB.
  return i.space == JCS_GRAYSCALE ? ColorType::L8 : ColorType::Rgb8;
}

void jpeg_sink(void* c, unsigned y, const unsigned char* row, const JpegInfo& info) {
  auto* out = static_cast<PixelBuffer*>(c);
  std::uint8_t* d = out->rgba.data() + std::size_t(y) * out->width * 4;
  const unsigned char* s = row;
  for (std::uint32_t x = 0; x < out->width; ++x, d += 4) {
    if (info.components == 1) {
      d[0] = d[1] = d[2] = s[0];
      s += 1;
    } else if (info.components == 4) {
      // Adobe writers store CMYK inverted; the values are then "ink absent" and multiply directly.
      unsigned cc = s[0], m = s[1], yy = s[2], k = s[3];
      // Without the Adobe marker the values are amounts of ink, so they are turned round first: no
      // ink, 0 and 0, becomes 255 and 255 and gives white.
      if (!info.adobe) {
        cc = 255 - cc;
        m = 255 - m;
        yy = 255 - yy;
        k = 255 - k;
      }
      // Multiplies with rounding: 128 and 128 give (16384 + 127) / 255 = 64.
      d[0] = std::uint8_t((cc * k + 127) / 255);
      d[1] = std::uint8_t((m * k + 127) / 255);
      d[2] = std::uint8_t((yy * k + 127) / 255);
      s += 4;
    } else {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      s += 3;
    }
    d[3] = 255;
  }
}

}  // namespace

Result jpeg(std::string_view bytes, PixelBuffer* out) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  JpegErr err{};
  JpegInfo info{};
  if (jpeg_run(data, bytes.size(), &err, &info, nullptr, 0, nullptr, nullptr) != 0)
    return std::unexpected(std::string(err.text));
  if (!within_decoder_limits(info.width, info.height)) return std::unexpected(std::string(kLimitsText));
  ImageHeader h{info.width, info.height, jpeg_color_type(info)};
  if (!out) return h;
  prepare(*out, info.width, info.height);
  // Four samples per pixel is the widest output, CMYK: width 100 gives 416 bytes for at most 400
  // used.
  std::vector<unsigned char> row(std::size_t(info.width) * 4 + 16);
  if (jpeg_run(data, bytes.size(), &err, &info, row.data(), row.size(), jpeg_sink, out) != 0)
    return std::unexpected(std::string(err.text));
  return h;
}

}  // namespace paravonix::media::dec
