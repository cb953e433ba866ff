#pragma once
// A large command answer crosses into the page packed: WebKit's string hand-over costs about 25 ns a byte
// (widening, copying, the process boundary), a gzip-packed text a small part of that, and the page
// unpacks it with its own native decompression.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace paravonix::app {

// Answers at least this long are packed when the page can unpack them. Below it, unpacking costs the page
// about what the smaller hand-over saves (a 6 MB file read is no faster packed; a 50 MB folder compare is).
inline constexpr std::size_t kPackedReplyMinBytes = 16u * 1024u * 1024u;
// Pieces packed in parallel; each is a gzip stream of its own.
inline constexpr std::size_t kPackedReplyPieceBytes = 2u * 1024u * 1024u;

// "~" then the Base64 of each piece's gzip stream, the pieces joined by ","; the text is the pieces'
// unpacked bytes in order. Empty when zlib fails (the caller then hands the text over as it is).
std::string pack_reply(std::string_view text);
// The same for the text that `parts` make laid end to end, which is never joined.
std::string pack_reply(std::span<const std::string_view> parts);

}  // namespace paravonix::app
