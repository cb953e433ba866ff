#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/encoding.hpp"
#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/sequence.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "patch/messages.hpp"

namespace paravonix::diff {

bool patch_name_needs_quotes(std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return !core::is_valid_utf8(name);
}

namespace {

constexpr auto kDiffBudget = std::chrono::seconds(5);

// Named escapes for the usual control bytes, three octal digits for any other byte: GNU diff's and git's form.
void append_escaped_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out.append("\\a"); break;
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\v': out.append("\\v"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    default: {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      out.append(octal, sizeof octal);
    }
  }
}

// U+0080..U+009F in UTF-8: C1 controls, which a terminal may act on as it does on ESC.
bool is_c1_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// A label that could forge or break header lines, or whose bytes are no UTF-8, is written quoted as GNU diff
// quotes names (named escapes, other control and non-ASCII bytes in octal), a form GNU patch and git read back.
// `del`: DEL is escaped too, as a terminal needs it (GNU diff's header lines keep it as it is).
void append_quoted(std::string& out, std::string_view label, bool del) {
  out.push_back('"');
  for (char ch : label) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c >= 0x80 || (del && c == 0x7F)) {
      append_escaped_byte(out, c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void append_label(std::string& out, std::string_view label) {
  if (!patch_name_needs_quotes(label)) {
    out.append(label);
    // GNU patch ends a name at the first blank; a tab after it keeps the whole name (git does the same).
    if (label.find(' ') != std::string_view::npos) out.push_back('\t');
    return;
  }
  append_quoted(out, label, false);
}

// The patch's bytes gathered in one block and handed on whenever it fills.
class Out {
 public:
  explicit Out(const PatchSink& sink) : sink_(sink), buf_(new char[kSize]) {}
  ~Out() { flush(); }
  void put(char c) {
    if (at_ == kSize) flush();
    buf_[at_++] = c;
  }
  void put(std::string_view s) {
    if (s.size() > kSize - at_) {
      flush();
      if (s.size() >= kSize) {
        sink_(s);
        return;
      }
    }
    std::memcpy(buf_.get() + at_, s.data(), s.size());
    at_ += s.size();
  }
  void number(std::size_t v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    put(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
  }
  void flush() {
    if (at_) sink_(std::string_view(buf_.get(), at_));
    at_ = 0;
  }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 20;
  const PatchSink& sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t at_ = 0;
};

// One side's lines as split_diff_lines gives them (without their line feeds, an empty piece after a final one).
struct Side {
  std::span<const std::string_view> pieces;
  std::size_t kept;  // the lines a patch shows: the empty piece after a final line feed is none
  explicit Side(std::span<const std::string_view> p)
      : pieces(p), kept(p.empty() ? 0 : (p.back().empty() ? p.size() - 1 : p.size())) {}
  bool has_lf(std::size_t k) const { return k + 1 < pieces.size(); }
};

void put_range(Out& out, std::size_t start, std::size_t len) {
  if (len == 1) {
    out.number(start + 1);
  } else if (len == 0) {
    out.number(start);
    out.put(",0");
  } else {
    out.number(start + 1);
    out.put(',');
    out.number(len);
  }
}

void put_line(Out& out, char prefix, const Side& s, std::size_t k) {
  out.put(prefix);
  out.put(s.pieces[k]);
  out.put('\n');
  if (!s.has_lf(k)) {
    out.put(msg::kNoNewlineMark);
    out.put('\n');
  }
}

// The ops a patch shows: the line diff's pairs whose bytes are equal (line feed included) stay equal, every other
// line is a change, and the changes between two equal runs make one op.
std::vector<DiffOp> shown_ops(const Side& a, const Side& b, std::span<const DiffOp> ops, bool exact) {
  std::vector<DiffOp> out;
  out.reserve(ops.size() + 2);
  std::size_t ci = 0, cj = 0;  // where the lines not yet placed in an op begin
  auto same_run = [&](std::size_t i, std::size_t j, std::size_t len) {
    if (len == 0) return;
    if (i > ci || j > cj) {
      const std::size_t dl = i - ci, dr = j - cj;
      out.push_back(DiffOp{dl && dr ? OpKind::replace : (dl ? OpKind::del : OpKind::insert), ci, dl, cj, dr});
    } else if (!out.empty() && out.back().kind == OpKind::equal) {
      out.back().leftLen += len;
      out.back().rightLen += len;
      ci = i + len, cj = j + len;
      return;
    }
    out.push_back(DiffOp{OpKind::equal, i, len, j, len});
    ci = i + len, cj = j + len;
  };
  auto same = [&](std::size_t i, std::size_t j) {
    if (i >= a.kept || j >= b.kept || a.has_lf(i) != b.has_lf(j)) return false;
    return exact || a.pieces[i] == b.pieces[j];
  };
  for (const DiffOp& op : ops) {
    if (op.kind != OpKind::equal || op.leftLen == 0) continue;
    const std::size_t n = op.leftLen;
    if (exact) {
      // Equal pieces: only the last pair can differ, by a final line feed on one side.
      same_run(op.leftPos, op.rightPos, n - 1);
      if (same(op.leftPos + n - 1, op.rightPos + n - 1)) same_run(op.leftPos + n - 1, op.rightPos + n - 1, 1);
      continue;
    }
    std::size_t k = 0;
    while (k < n) {
      while (k < n && !same(op.leftPos + k, op.rightPos + k)) ++k;
      const std::size_t s = k;
      while (k < n && same(op.leftPos + k, op.rightPos + k)) ++k;
      same_run(op.leftPos + s, op.rightPos + s, k - s);
    }
  }
  if (ci < a.kept || cj < b.kept) {
    const std::size_t dl = a.kept - ci, dr = b.kept - cj;
    out.push_back(DiffOp{dl && dr ? OpKind::replace : (dl ? OpKind::del : OpKind::insert), ci, dl, cj, dr});
  }
  return out;
}

}  // namespace

bool write_unified_diff(const PatchSink& sink, std::string_view leftLabel, std::string_view rightLabel,
                        std::span<const std::string_view> leftLines, std::span<const std::string_view> rightLines,
                        std::span<const DiffOp> lineOps, bool exact, std::uint64_t contextRadius) {
  const Side a(leftLines), b(rightLines);
  std::vector<DiffOp> ops = shown_ops(a, b, lineOps, exact);
  if (ops.empty() || (ops.size() == 1 && ops.front().kind == OpKind::equal)) return false;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(contextRadius, a.kept + b.kept + 1));
  if (ops.front().kind == OpKind::equal) {
    DiffOp& e = ops.front();
    const std::size_t keep = std::min(e.leftLen, n);
    e.leftPos += e.leftLen - keep;
    e.rightPos += e.rightLen - keep;
    e.leftLen = e.rightLen = keep;
  }
  if (ops.back().kind == OpKind::equal) {
    DiffOp& e = ops.back();
    e.leftLen = e.rightLen = std::min(e.leftLen, n);
  }

  Out out(sink);
  {
    std::string head = "--- ";
    append_label(head, leftLabel);
    head.append("\n+++ ");
    append_label(head, rightLabel);
    head.push_back('\n');
    out.put(head);
  }
  // One hunk: its ops, an equal op cut to its first or last n lines at either end.
  auto hunk = [&](std::span<const DiffOp> g, const DiffOp* head, const DiffOp* tail) {
    const DiffOp& f = head ? *head : g.front();
    const DiffOp& l = tail ? *tail : g.back();
    out.put("@@ -");
    put_range(out, f.leftPos, l.leftPos + l.leftLen - f.leftPos);
    out.put(" +");
    put_range(out, f.rightPos, l.rightPos + l.rightLen - f.rightPos);
    out.put(" @@\n");
    auto body = [&](const DiffOp& op) {
      if (op.kind == OpKind::equal) {
        for (std::size_t i = 0; i < op.leftLen; ++i) put_line(out, ' ', a, op.leftPos + i);
        return;
      }
      for (std::size_t i = 0; i < op.leftLen; ++i) put_line(out, '-', a, op.leftPos + i);
      for (std::size_t i = 0; i < op.rightLen; ++i) put_line(out, '+', b, op.rightPos + i);
    };
    if (head) body(*head);
    for (const DiffOp& op : g) body(op);
    if (tail) body(*tail);
  };
  // Groups are cut at equal ops longer than 2n lines; a group of one equal op alone (or nothing) is no hunk.
  std::optional<DiffOp> lead;
  std::size_t start = 0;
  auto close = [&](std::size_t end, const std::optional<DiffOp>& trail) {
    // Equal ops never stand side by side, so a group holds a change unless it is one equal op alone.
    bool changes = false;
    for (std::size_t k = start; k < end && !changes; ++k) changes = ops[k].kind != OpKind::equal;
    if (changes)
      hunk(std::span<const DiffOp>(ops.data() + start, end - start), lead ? &*lead : nullptr, trail ? &*trail : nullptr);
  };
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const DiffOp& op = ops[k];
    if (op.kind == OpKind::equal && op.leftLen > 2 * n) {
      std::optional<DiffOp> trail;
      if (n > 0) trail = DiffOp{OpKind::equal, op.leftPos, n, op.rightPos, n};
      close(k, trail);
      lead.reset();
      if (n > 0) lead = DiffOp{OpKind::equal, op.leftPos + op.leftLen - n, n, op.rightPos + op.rightLen - n, n};
      start = k + 1;
    }
  }
  close(ops.size(), std::nullopt);
  out.flush();
  return true;
}

// The line diff of diff_texts with its default options (lines as split, trailing carriage returns not compared),
// so an exported patch tells the same diff as the comparison shown beside it.
std::string make_unified_diff(std::string_view leftLabel, std::string_view rightLabel, std::string_view left,
                              std::string_view right, std::uint64_t contextRadius) {
  const std::vector<std::string_view> a = split_diff_lines(left), b = split_diff_lines(right);
  bool trimmed = false;
  auto keys = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> k(lines);
    for (auto& l : k) {
      const std::size_t was = l.size();
      l = trim_trailing_cr(l);
      trimmed |= l.size() != was;
    }
    return k;
  };
  const std::vector<std::string_view> ka = keys(a), kb = keys(b);
  const std::vector<DiffOp> ops = diff_sequences(std::span<const std::string_view>(ka),
                                                 std::span<const std::string_view>(kb), DiffAlgorithm::myers,
                                                 Deadline::after(kDiffBudget))
                                      .ops;
  std::string out;
  write_unified_diff([&](std::string_view s) { out.append(s); }, leftLabel, rightLabel, a, b, ops, !trimmed,
                     contextRadius);
  return out;
}

std::string make_unified_diff_from_ops(std::string_view leftLabel, std::string_view rightLabel,
                                       std::string_view left, std::string_view right,
                                       std::span<const DiffOp> lineOps, std::uint64_t contextRadius) {
  const std::vector<std::string_view> a = split_diff_lines(left), b = split_diff_lines(right);
  std::string out;
  write_unified_diff([&](std::string_view s) { out.append(s); }, leftLabel, rightLabel, a, b, lineOps, false,
                     contextRadius);
  return out;
}

bool write_unified_diff(const PatchSink& sink, std::string_view leftLabel, std::string_view rightLabel,
                        const LineDiff& diff, std::uint64_t contextRadius) {
  return write_unified_diff(sink, leftLabel, rightLabel, diff.left, diff.right, diff.ops, diff.exact, contextRadius);
}

std::string patch_header_name(std::string_view name) {
  std::string out;
  append_label(out, name);
  if (out.ends_with('\t')) out.pop_back();
  return out;
}

std::string terminal_name(std::string_view name) {
  bool quote = patch_name_needs_quotes(name);
  for (std::size_t i = 0; i < name.size() && !quote; ++i) quote = name[i] == '\x7f' || is_c1_at(name, i);
  if (!quote) return std::string(name);
  std::string out;
  append_quoted(out, name, true);
  return out;
}

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      append_escaped_byte(out, c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A byte that starts no whole UTF-8 character is shown in octal, as is each byte of a C1 control.
    if (n == 1 || i + n > text.size() || !core::is_valid_utf8(text.substr(i, n)) || is_c1_at(text, i)) {
      const std::size_t k = n > 1 && is_c1_at(text, i) ? 2 : 1;
      for (std::size_t j = 0; j < k; ++j) append_escaped_byte(out, static_cast<unsigned char>(text[i + j]));
      i += k;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace paravonix::diff
