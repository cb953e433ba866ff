#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "paravonix/diff/patch.hpp"
#include "paravonix/platform/memory.hpp"
#include "patch/messages.hpp"
#include "patch/white_space.hpp"

namespace paravonix::diff {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using i128 = __int128;

constexpr i64 kMax = std::numeric_limits<i64>::max();
constexpr i64 kMin = std::numeric_limits<i64>::min();

i64 clamp64(i128 v) { return v > kMax ? kMax : (v < kMin ? kMin : static_cast<i64>(v)); }
i64 to_i64(u64 v) { return v > static_cast<u64>(kMax) ? kMax : static_cast<i64>(v); }
u64 sat_add(u64 a, u64 b) { return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b; }
u64 magnitude(i64 v) { return v < 0 ? static_cast<u64>(-(v + 1)) + 1 : static_cast<u64>(v); }

bool lines_equal(std::string_view a, std::string_view b, bool ignoreWs) {
  return a == b || (ignoreWs && ws::same_words(a, b));
}

// Search outward from `expected`; at equal distance the lower candidate wins. Only distances at
// which some candidate lies inside [lowerBound, maxStart] are visited, so a far-off expected
// position costs nothing extra.
template <typename Get, typename Pattern>
std::optional<u64> search(u64 n, Get&& get, const Pattern& pattern, i64 expected, u64 lowerBound,
                          std::optional<u64> maxOffset, bool ignoreWs) {
  const u64 m = pattern.size();
  if (n < m) return std::nullopt;
  const u64 maxStart = n - m;
  if (lowerBound > maxStart) return std::nullopt;
  u64 limit = maxOffset ? *maxOffset : sat_add(sat_add(n, m), 1);
  limit = std::min(limit, sat_add(sat_add(n, magnitude(expected)), 1));

  const i128 e = expected, lb = lowerBound, ms = maxStart;
  // Distances for candidates below (e + d) and above (e - d).
  const i128 a1 = std::max<i128>(0, lb - e), b1 = ms - e;
  const i128 a2 = std::max<i128>(1, e - ms), b2 = e - lb;
  i128 first = std::numeric_limits<i128>::max(), last = -1;
  if (a1 <= b1) first = std::min(first, a1), last = std::max(last, b1);
  if (a2 <= b2) first = std::min(first, a2), last = std::max(last, b2);
  last = std::min<i128>(last, static_cast<i128>(limit));

  auto matches = [&](u64 c) {
    for (u64 k = 0; k < m; ++k)
      if (!lines_equal(pattern[k], get(c + k), ignoreWs)) return false;
    return true;
  };
  for (i128 d = first; d <= last; ++d) {
    if (d >= a1 && d <= b1 && matches(static_cast<u64>(e + d))) return static_cast<u64>(e + d);
    if (d >= 1 && d >= a2 && d <= b2 && matches(static_cast<u64>(e - d))) return static_cast<u64>(e - d);
  }
  return std::nullopt;
}

// The target as finished lines, written out with the line ending as they are placed, followed by the lines still
// to come: any a rewind gave back, then the untouched rest of the original, found through an index of line
// starts rather than a copy. Placements only move forward, so each original line is copied once. `Off` is the
// narrowest offset type that reaches the end of the output.
template <typename Off>
class Target {
 public:
  // With `owned` (the original's own buffer, which nothing reads afterwards) the pages of copied lines are given
  // back as the output grows, so the two do not both stay whole in memory.
  Target(std::string_view text, bool noLines, std::string_view eol, std::size_t growth, const char* owned,
         const PatchOutputSink* sink)
      : src_(text), eol_(eol), owned_(owned), sink_(sink) {
    starts_.push_back(0);
    if (!noLines) {
      // Counting the line feeds first would be a second pass over the text, byte by byte: room for a line per 16
      // bytes is reserved instead (pages never touched cost nothing), and shorter lines grow the index.
      starts_.reserve(text.size() / 16 + 2);
      for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
        starts_.push_back(static_cast<Off>(lf + 1));
      // As if a line feed followed the last piece.
      starts_.push_back(static_cast<Off>(text.size() + 1));
    }
    out_.reserve(text.size() + growth);
  }
  u64 size() const { return done_ + pending(); }
  std::string_view operator[](u64 i) const { return i < done_ ? out_line(i) : pending_line(i - done_); }
  void replace(u64 p, u64 count, const std::vector<std::string_view>& with) {
    // Not reached by the forward-only placements; kept correct all the same.
    if (p < done_) rewind(p);
    take(p - done_);
    skip(count);
    for (auto l : with) put(l);
  }
  std::string finish(bool finalEol) {
    take(pending());
    if (done_ > 0 && !finalEol) out_.resize(out_.size() - eol_.size());
    return std::move(out_);
  }

 private:
  u64 src_lines() const { return starts_.size() - 1; }
  u64 pending() const { return (back_.size() - backNext_) + (src_lines() - next_); }
  std::string_view src_line(u64 k) const {
    std::string_view l = src_.substr(starts_[k], starts_[k + 1] - 1 - starts_[k]);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  }
  // Finished lines are looked up only for a rejected hunk: their index is built then, and kept from there on.
  // No line holds a line feed, so each one in the output ends a line.
  void index_output() const {
    if (indexed_) return;
    indexed_ = true;
    outStarts_.reserve(done_ + 1);
    if (done_ > 0) outStarts_.push_back(0);
    for (std::size_t lf = out_.find('\n'); lf != std::string::npos && lf + 1 < out_.size(); lf = out_.find('\n', lf + 1))
      outStarts_.push_back(static_cast<Off>(lf + 1));
  }
  std::string_view out_line(u64 i) const {
    index_output();
    const u64 end = (i + 1 < outStarts_.size() ? outStarts_[i + 1] : out_.size()) - eol_.size();
    return std::string_view(out_).substr(outStarts_[i], end - outStarts_[i]);
  }
  std::string_view pending_line(u64 k) const {
    const u64 b = back_.size() - backNext_;
    return k < b ? std::string_view(back_[backNext_ + k]) : src_line(next_ + (k - b));
  }
  void put(std::string_view l) {
    ++done_;
    if (indexed_) outStarts_.push_back(static_cast<Off>(out_.size()));
    out_.append(l);
    out_.append(eol_);
  }
  void take(u64 n) {
    for (; n > 0 && backNext_ < back_.size(); --n) put(back_[backNext_++]);
    for (; n > 0; --n) put(src_line(next_++));
    release();
    send();
  }
  // The last line ending may still be taken back by finish(): it is never sent.
  void send() {
    if (!sink_ || !sending_ || out_.size() < sent_ + eol_.size() + kSendStep) return;
    const std::size_t upto = out_.size() - eol_.size();
    sending_ = (*sink_)(sent_, std::string_view(out_).substr(sent_, upto - sent_));
    sent_ = upto;
  }
  void release() {
    if (!owned_) return;
    static const std::uintptr_t page = platform::memory_page_size();
    const auto base = reinterpret_cast<std::uintptr_t>(owned_);
    // Only whole pages of lines before the next one still to come.
    const std::uintptr_t from = std::max(releasedTo_, (base + page - 1) / page * page);
    const std::uintptr_t to = (base + static_cast<std::uintptr_t>(starts_[next_])) / page * page;
    if (to < from + kReleaseStep) return;
    platform::discard_pages(reinterpret_cast<void*>(from), to - from);
    releasedTo_ = to;
  }
  void skip(u64 n) {
    const u64 b = std::min<u64>(n, back_.size() - backNext_);
    backNext_ += b;
    next_ += n - b;
  }
  void rewind(u64 p) {
    std::vector<std::string> back;
    for (u64 i = p; i < done_; ++i) back.emplace_back(out_line(i));
    for (std::size_t k = backNext_; k < back_.size(); ++k) back.push_back(std::move(back_[k]));
    back_ = std::move(back);
    backNext_ = 0;
    if (sink_ && sending_ && outStarts_[p] < sent_) {
      (*sink_)(outStarts_[p], {});  // what was sent no longer starts the output
      sending_ = false;
    }
    out_.resize(outStarts_[p]);
    outStarts_.resize(p);
    done_ = p;
  }

  static constexpr std::uintptr_t kReleaseStep = 1 << 20;
  static constexpr std::size_t kSendStep = std::size_t{4} << 20;
  std::string_view src_;
  std::string_view eol_;
  const char* owned_;
  std::uintptr_t releasedTo_ = 0;
  std::vector<Off> starts_;
  std::size_t next_ = 0;
  std::vector<std::string> back_;
  std::size_t backNext_ = 0;
  std::string out_;
  u64 done_ = 0;
  mutable bool indexed_ = false;
  mutable std::vector<Off> outStarts_;
  const PatchOutputSink* sink_;
  std::size_t sent_ = 0;
  bool sending_ = true;
};

struct Line {
  PatchLineKind kind;
  std::string_view text;
  bool noNewline;
};

char prefix_of(PatchLineKind k) { return k == PatchLineKind::context ? ' ' : (k == PatchLineKind::add ? '+' : '-'); }

std::string hunk_text(u64 oldStart, u64 oldCount, u64 newStart, u64 newCount, std::string_view section,
                      const std::vector<Line>& lines) {
  std::string out = fmt::format("@@ -{},{} +{},{} @@", oldStart, oldCount, newStart, newCount);
  if (!section.empty()) {
    out.push_back(' ');
    out.append(section);
  }
  out.push_back('\n');
  for (const Line& l : lines) {
    out.push_back(prefix_of(l.kind));
    out.append(l.text);
    out.push_back('\n');
    if (l.noNewline) {
      out.append(msg::kNoNewlineMark);
      out.push_back('\n');
    }
  }
  return out;
}

// The original without its final line ending, and whether it had one; an empty original has no lines at all.
std::string_view trim_target(std::string_view text, bool& endsWithEol) {
  endsWithEol = !text.empty() && text.back() == '\n';
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  else if (endsWithEol) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> find_hunk_position(std::span<const std::string> lines,
                                                std::span<const std::string> pattern, std::int64_t expected,
                                                std::uint64_t lowerBound, std::optional<std::uint64_t> maxOffset,
                                                bool ignoreWhitespace) {
  return search(
      lines.size(), [&](u64 i) { return std::string_view(lines[i]); }, pattern, expected, lowerBound, maxOffset,
      ignoreWhitespace);
}

std::expected<PatchApplyResult, PatchError> apply_unified_patch(std::string_view original,
                                                                std::string_view patchText,
                                                                std::uint64_t fileIndex,
                                                                const PatchApplyOptions& options) {
  auto parsed = parse_unified_patch(patchText);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (fileIndex >= parsed->files.size())
    return std::unexpected(PatchError{fmt::format(msg::kFileIndex, fileIndex, parsed->files.size()), 0});
  return apply_file_patch(original, parsed->files[static_cast<std::size_t>(fileIndex)], options);
}

namespace {

template <typename Off>
PatchApplyResult place_hunks(Target<Off>& target, bool endFlag, const FilePatch& file,
                             const PatchApplyOptions& options) {
  auto get = [&](u64 i) { return target[i]; };

  PatchApplyResult result;
  result.totalHunks = file.hunks.size();
  i64 delta = 0;
  u64 lowerBound = 0;

  std::vector<Line> lines;
  std::vector<std::string_view> oldPattern, newLines, newSide;
  for (std::size_t i = 0; i < file.hunks.size(); ++i) {
    const PatchHunk& h = file.hunks[i];
    const u64 n = i + 1;
    u64 oldStart = h.oldStart, oldCount = h.oldCount, newStart = h.newStart, newCount = h.newCount;
    if (options.reverse) std::swap(oldStart, newStart), std::swap(oldCount, newCount);
    lines.clear();
    lines.reserve(h.lines.size());
    for (const PatchLine& pl : h.lines) {
      PatchLineKind k = pl.kind;
      if (options.reverse && k != PatchLineKind::context)
        k = k == PatchLineKind::add ? PatchLineKind::remove : PatchLineKind::add;
      lines.push_back(Line{k, pl.text, pl.noNewline});
    }

    const std::size_t size = lines.size();
    std::size_t lead = 0, trail = 0;
    while (lead < size && lines[lead].kind == PatchLineKind::context) ++lead;
    const bool hasChange = lead < size;
    if (hasChange)
      while (lines[size - 1 - trail].kind == PatchLineKind::context) ++trail;
    else
      trail = size;
    const u64 levels = hasChange ? std::min<u64>(options.fuzz, std::max(lead, trail)) : 0;

    const u64 base = oldCount > 0 ? (oldStart == 0 ? 0 : oldStart - 1) : oldStart;
    const i64 expected = clamp64(static_cast<i128>(to_i64(base)) + delta);

    bool placed = false;
    for (u64 f = 0; f <= levels && !placed; ++f) {
      const std::size_t cutLead = std::min<u64>(lead, f), cutTrail = std::min<u64>(trail, f);
      oldPattern.clear();
      newLines.clear();
      for (std::size_t k = cutLead; k < size - cutTrail; ++k) {
        if (lines[k].kind != PatchLineKind::add) oldPattern.push_back(lines[k].text);
        if (lines[k].kind != PatchLineKind::remove) newLines.push_back(lines[k].text);
      }
      std::optional<u64> pos;
      if (!oldPattern.empty()) {
        pos = search(target.size(), get, oldPattern, clamp64(static_cast<i128>(expected) + cutLead), lowerBound,
                     options.maxOffset, options.ignoreWhitespace);
      } else if (f == 0 && expected >= 0 && static_cast<u64>(expected) >= lowerBound &&
                 static_cast<u64>(expected) <= target.size()) {
        pos = static_cast<u64>(expected);
      }
      if (!pos) continue;

      const u64 p = *pos, r = oldPattern.size(), before = target.size();
      target.replace(p, r, newLines);
      if (target.size() == 0) {
        endFlag = false;
      } else if (p + r == before) {
        const Line* lastNew = nullptr;
        const Line* lastOld = nullptr;
        for (const Line& l : lines) {
          if (l.kind != PatchLineKind::remove) lastNew = &l;
          if (l.kind != PatchLineKind::add) lastOld = &l;
        }
        if (lastNew && lastNew->noNewline) endFlag = false;
        else if (lastNew && lastNew->kind == PatchLineKind::add) endFlag = true;
        else if (lastNew && lastOld && lastOld->noNewline) endFlag = true;
        // Only lines were taken from the end: the new last line was followed by a line ending.
        else if (!lastNew) endFlag = true;
      }
      delta = clamp64(static_cast<i128>(delta) + static_cast<i128>(newLines.size()) - static_cast<i128>(r));
      lowerBound = p + newLines.size();
      const i128 s = static_cast<i128>(p) - static_cast<i128>(cutLead);
      const i64 offset = clamp64(s - expected);
      if (magnitude(offset) > magnitude(result.maxOffset)) result.maxOffset = offset;
      result.maxFuzz = std::max(result.maxFuzz, f);
      result.appliedHunks.push_back(AppliedHunk{i, oldStart, static_cast<u64>(std::max<i128>(s, 0)) + 1, offset, f,
                                                p + 1, newLines.size()});
      placed = true;
    }
    if (placed) continue;

    RejectedHunk rej;
    rej.index = i;
    rej.oldStart = oldStart;
    newSide.clear();
    for (const Line& l : lines)
      if (l.kind != PatchLineKind::remove) newSide.push_back(l.text);
    const u64 count = target.size();
    if (!newSide.empty() &&
        search(count, get, newSide, expected, 0, options.maxOffset, options.ignoreWhitespace)) {
      rej.reason = HunkRejectReason::alreadyApplied;
      rej.message = fmt::format(msg::kAlreadyApplied, n, oldStart);
    } else if ((expected >= 0 && static_cast<u64>(expected) > count) || (count > 0 && oldCount > count)) {
      rej.reason = HunkRejectReason::outOfRange;
      rej.message = fmt::format(msg::kOutOfRange, n, oldStart, oldCount, count);
    } else {
      rej.reason = HunkRejectReason::contextMismatch;
      rej.message = fmt::format(msg::kContextMismatch, n, oldStart, options.fuzz);
    }
    rej.hunkText = hunk_text(oldStart, oldCount, newStart, newCount, h.section, lines);
    result.rejectedHunks.push_back(std::move(rej));
  }

  result.output = target.finish(endFlag);
  result.clean = result.rejectedHunks.empty();
  // An empty last line after others leaves the output ending in the line ending that precedes it.
  result.endsWithNewline = endFlag || result.output.ends_with('\n');
  return result;
}

PatchApplyResult apply_to(std::string_view original, const char* owned, const FilePatch& file,
                          const PatchApplyOptions& options, const PatchOutputSink* sink) {
  const std::string_view eol = original.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  bool endFlag = false;
  const std::string_view body = trim_target(original, endFlag);
  // Room for every added line, so the output grows without moving.
  std::size_t growth = 0;
  for (const PatchHunk& h : file.hunks)
    for (const PatchLine& pl : h.lines) growth += pl.text.size() + eol.size();
  if (eol.size() > 1) growth += static_cast<std::size_t>(std::count(original.begin(), original.end(), '\n'));
  if (original.size() + growth + 4 < std::numeric_limits<std::uint32_t>::max()) {
    Target<std::uint32_t> target(body, original.empty(), eol, growth, owned, sink);
    return place_hunks(target, endFlag, file, options);
  }
  Target<u64> target(body, original.empty(), eol, growth, owned, sink);
  return place_hunks(target, endFlag, file, options);
}

}  // namespace

PatchApplyResult apply_file_patch(std::string_view original, const FilePatch& file, const PatchApplyOptions& options) {
  return apply_to(original, nullptr, file, options, nullptr);
}

PatchApplyResult apply_file_patch(std::string&& original, const FilePatch& file, const PatchApplyOptions& options) {
  std::string own = std::move(original);
  return apply_to(own, own.data(), file, options, nullptr);
}

PatchApplyResult apply_file_patch(std::string&& original, const FilePatch& file, const PatchApplyOptions& options,
                                  const PatchOutputSink& sink) {
  std::string own = std::move(original);
  return apply_to(own, own.data(), file, options, &sink);
}

bool is_binary_file_patch(const FilePatch& file) {
  return std::ranges::any_of(file.header, [](const std::string& h) {
    return h == "GIT binary patch" || h.starts_with("Binary files ");
  });
}

}  // namespace paravonix::diff
