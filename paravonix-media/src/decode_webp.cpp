// WebP through libwebp; an animation yields its first frame, composed by the demux decoder.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "decoders.hpp"

namespace paravonix::media::dec {
namespace {

// Decodes a WebP still image, or the first frame of an animation, into RGBA. webp reads the
// features first and can return a header from them alone; a pixel decode then sizes the output and
// takes either the animation or the still route. Failures of the feature read are worded by
// webp_status, while later ones carry fixed texts.
std::string webp_status(VP8StatusCode c) {
  switch (c) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: not enough data";
    default: return "WebP decode error";
  }
}

}  // namespace

Result webp(std::string_view bytes, PixelBuffer* out) {
  auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures f;
  VP8StatusCode st = WebPGetFeatures(data, bytes.size(), &f);
  if (st != VP8_STATUS_OK) return std::unexpected(webp_status(st));
  // The sides are signed in libwebp, so they are tested before the conversion to unsigned.
  if (f.width <= 0 || f.height <= 0) return std::unexpected(std::string("Invalid WebP size"));
  if (!within_decoder_limits(std::uint32_t(f.width), std::uint32_t(f.height)))
    return std::unexpected(std::string(kLimitsText));
  // An animation is reported with alpha whatever its flag says, since its frames are composed on
  // an RGBA canvas.
  ImageHeader h{std::uint32_t(f.width), std::uint32_t(f.height),
                (f.has_alpha || f.has_animation) ? ColorType::Rgba8 : ColorType::Rgb8};
  if (!out) return h;
  if (!within_picture_limit(h.width, h.height)) return std::unexpected(std::string(kLimitsText));
  prepare(*out, h.width, h.height);
  if (f.has_animation) {
    WebPData wd{data, bytes.size()};
    WebPAnimDecoderOptions opt;
    WebPAnimDecoderOptionsInit(&opt);
    opt.color_mode = MODE_RGBA;
    opt.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&wd, &opt);
    if (!dec) return std::unexpected(std::string("WebP: invalid animation"));
    WebPAnimInfo info;
    std::uint8_t* frame = nullptr;
    int ts = 0;
    // The order matters: the canvas must match the header before a frame is fetched, because the
    // copy below takes the output's full size from it.
    bool ok = WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == h.width && info.canvas_height == h.height &&
              WebPAnimDecoderGetNext(dec, &frame, &ts) && frame;
    if (ok) std::memcpy(out->rgba.data(), frame, out->rgba.size());
    // The decoder owns frame, so it is deleted only after the copy.
    WebPAnimDecoderDelete(dec);
    if (!ok) return std::unexpected(std::string("WebP: cannot decode the first frame"));
    return h;
  }
  if (!WebPDecodeRGBAInto(data, bytes.size(), out->rgba.data(), out->rgba.size(), int(h.width) * 4))
    return std::unexpected(std::string("WebP: bitstream error"));
  return h;
}

}  // namespace paravonix::media::dec
