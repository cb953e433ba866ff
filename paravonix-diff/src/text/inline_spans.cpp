// Inline spans of one changed line pair, by characters or by word pieces.
#include <chrono>

#include "paravonix/diff/text_diff.hpp"

namespace paravonix::diff {

namespace {

using namespace std::chrono_literals;
// Each call starts its own deadline, and only once both sides are split, so the total time still
// grows with the number of changed pairs.
constexpr auto kPairBudget = 15ms;

// The lead byte alone decides: 0xE2 gives 3, a lone 0x80 gives 1. The result is never 0, which
// keeps split_chars moving forward.
std::size_t utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte stands alone
}

std::vector<std::string_view> split_chars(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The clamp keeps a sequence cut off at the end of the line inside the string, so the pieces
    // always join back to exactly s.
    std::size_t n = std::min(utf8_len(static_cast<unsigned char>(s[i])), s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Merging equal flags makes neighbouring spans alternate between changed and unchanged, however
// finely the line was split.
void push_piece(std::vector<InlineSpan>& spans, std::string_view piece, bool changed) {
  if (piece.empty()) return;
  if (!spans.empty() && spans.back().changed == changed) spans.back().text.append(piece);
  else spans.push_back(InlineSpan{std::string(piece), changed});
}

}  // namespace

std::pair<std::vector<InlineSpan>, std::vector<InlineSpan>> inline_diff_pair(std::string_view left,
                                                                             std::string_view right,
                                                                             bool wordLevel) {
  std::pair<std::vector<InlineSpan>, std::vector<InlineSpan>> out;
  if (left == right) {
    if (!left.empty()) out.first.push_back(InlineSpan{std::string(left), false});
    if (!right.empty()) out.second.push_back(InlineSpan{std::string(right), false});
    return out;
  }
  // The ops below index into these vectors, whose character pieces are views into the caller's
  // text; push_piece copies the bytes into the result.
  const auto lt = wordLevel ? split_word_pieces(left) : split_chars(left);
  const auto rt = wordLevel ? split_word_pieces(right) : split_chars(right);
  const SequenceDiff sd = diff_sequences(std::span<const std::string_view>(lt), std::span<const std::string_view>(rt),
                                         DiffAlgorithm::myers, Deadline::after(kPairBudget));
  for (const DiffOp& op : sd.ops) {
    // By characters, "cat" against "cut" gives c, a, t on the left and c, u, t on the right, with
    // only the middle span changed.
    const bool changed = op.kind != OpKind::equal;
    for (std::size_t k = 0; k < op.leftLen; ++k) push_piece(out.first, lt[op.leftPos + k], changed);
    for (std::size_t k = 0; k < op.rightLen; ++k) push_piece(out.second, rt[op.rightPos + k], changed);
  }
  return out;
}

}  // namespace paravonix::diff
