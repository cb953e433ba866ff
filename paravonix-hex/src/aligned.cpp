// The resynchronising scan: equal runs are walked in lockstep; at a mismatch the nearest point where
// minMatch bytes agree again within the window is found through a table of the right side's keys.
#include <algorithm>
#include <cstring>
#include <limits>

#include "byte_compare.hpp"
#include "paravonix/hex/hex.hpp"

namespace paravonix::hex {

namespace {

struct WindowReader {
  const HexSide* side = nullptr;
  std::vector<std::uint8_t> buf;
  std::uint64_t start = 0;
  std::uint64_t size = 0;

  std::uint64_t end() const { return start + buf.size(); }
  bool holds(std::uint64_t p) const { return p >= start && p < end(); }
  const std::uint8_t* at(std::uint64_t p) const { return buf.data() + (p - start); }

  CoreResult<void> fill(std::uint64_t p, std::uint64_t w) {
    std::uint64_t want_end = p > std::numeric_limits<std::uint64_t>::max() - w ? std::numeric_limits<std::uint64_t>::max()
                                                                               : p + w;
    want_end = std::min(want_end, size);
    if (!holds(p)) {
      buf.clear();
      start = p;
    } else if (p - start > kChunkSize) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(p - start));
      start = p;
    }
    std::uint64_t r = end();
    if (r < want_end && side && side->fd() >= 0) {
      std::uint64_t n = std::min<std::uint64_t>(std::max<std::uint64_t>(want_end - r, kChunkSize), size - r);
      std::size_t old = buf.size();
      buf.resize(old + n);
      auto got = read_full_buffer(side->fd(), buf.data() + old, n, r);
      if (!got) {
        buf.resize(old);
        return std::unexpected(got.error());
      }
      buf.resize(old + *got);
      if (*got == 0) size = r;
    }
    return {};
  }
};

// Open addressing over the right side's keys; each slot keeps the smallest skip of one distinct key.
class KeyTable {
 public:
  void reset(std::size_t keys) {
    std::size_t cap = 16;
    while (cap < keys * 2) cap <<= 1;
    if (slots_.size() != cap) {
      slots_.assign(cap, kEmpty);
      hashes_.assign(cap, 0);
    } else {
      std::fill(slots_.begin(), slots_.end(), kEmpty);
    }
    mask_ = cap - 1;
    count_ = 0;
  }
  // Inserts j unless an equal key is already present (which then keeps its smaller skip).
  void insert(std::uint64_t hash, std::uint64_t j, const std::uint8_t* base, std::size_t len) {
    std::size_t i = hash & mask_;
    while (slots_[i] != kEmpty) {
      if (hashes_[i] == hash && std::memcmp(base + slots_[i], base + j, len) == 0) return;
      i = (i + 1) & mask_;
    }
    slots_[i] = j;
    hashes_[i] = hash;
    ++count_;
  }
  std::optional<std::uint64_t> find(std::uint64_t hash, const std::uint8_t* key, const std::uint8_t* base,
                                    std::size_t len) const {
    std::size_t i = hash & mask_;
    while (slots_[i] != kEmpty) {
      if (hashes_[i] == hash && std::memcmp(base + slots_[i], key, len) == 0) return slots_[i];
      i = (i + 1) & mask_;
    }
    return std::nullopt;
  }
  std::size_t size() const { return count_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> slots_;
  std::vector<std::uint64_t> hashes_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// Polynomial rolling hash over a fixed-length key, mixed before it picks a slot.
struct Roller {
  static constexpr std::uint64_t kBase = 0x100000001b3ULL;
  std::uint64_t pow = 1;  // kBase^(len-1)
  explicit Roller(std::size_t len) {
    for (std::size_t i = 1; i < len; ++i) pow *= kBase;
  }
  static std::uint64_t first(const std::uint8_t* p, std::size_t len) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < len; ++i) h = h * kBase + p[i] + 1;
    return h;
  }
  std::uint64_t roll(std::uint64_t h, std::uint8_t out, std::uint8_t in) const {
    return (h - (out + 1ULL) * pow) * kBase + in + 1;
  }
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }
};

bool is_change(const HexAlignSegment& s) { return s.kind != "equal"; }

std::string kind_by_lengths(std::uint64_t l, std::uint64_t r) {
  if (l == 0) return "insert";
  if (r == 0) return "delete";
  return "replace";
}

}  // namespace

void push_align_segment(std::vector<HexAlignSegment>& list, std::string_view kind, std::uint64_t leftOffset,
                        std::uint64_t leftLen, std::uint64_t rightOffset, std::uint64_t rightLen) {
  if (leftLen == 0 && rightLen == 0) return;
  std::string stored = kind == "replace" ? kind_by_lengths(leftLen, rightLen) : std::string(kind);
  if (!list.empty()) {
    auto& last = list.back();
    if (last.kind == stored && last.leftOffset + last.leftLen == leftOffset &&
        last.rightOffset + last.rightLen == rightOffset) {
      last.leftLen += leftLen;
      last.rightLen += rightLen;
      return;
    }
  }
  list.push_back({std::move(stored), leftOffset, leftLen, rightOffset, rightLen});
}

std::vector<HexAlignSegment> fold_align_segments(const std::vector<HexAlignSegment>& list, std::uint64_t minMatch) {
  std::vector<HexAlignSegment> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& s = list[i];
    if (!is_change(s)) {
      bool keep = i == 0 || i + 1 == list.size() || s.leftLen >= minMatch || !is_change(list[i - 1]) ||
                  !is_change(list[i + 1]);
      if (keep) {
        out.push_back(s);
        continue;
      }
    }
    if (!out.empty() && is_change(out.back())) {
      auto& last = out.back();
      last.leftLen += s.leftLen;
      last.rightLen += s.rightLen;
      last.kind = kind_by_lengths(last.leftLen, last.rightLen);
    } else {
      HexAlignSegment c = s;
      if (!is_change(c)) c.kind = "replace";
      out.push_back(std::move(c));
    }
  }
  return out;
}

CoreResult<HexAlignedScan> scan_aligned(const std::filesystem::path& left, const std::filesystem::path& right,
                                        const std::optional<HexResyncOptions>& options) {
  std::uint64_t window = 1024, minMatch = 8;
  if (options && options->window) window = *options->window;
  if (options && options->minMatch) minMatch = *options->minMatch;
  window = std::clamp<std::uint64_t>(window, 16, 65'536);
  minMatch = std::clamp<std::uint64_t>(minMatch, 2, 256);
  const std::size_t mm = static_cast<std::size_t>(minMatch);

  auto ls = HexSide::open(left);
  if (!ls) return std::unexpected(ls.error());
  auto rs = HexSide::open(right);
  if (!rs) return std::unexpected(rs.error());
  WindowReader lw{&*ls, {}, 0, ls->size()};
  WindowReader rw{&*rs, {}, 0, rs->size()};

  HexAlignedScan out;
  std::vector<HexAlignSegment> list;
  KeyTable table;
  Roller roller(mm);
  std::uint64_t L = 0, R = 0;
  bool folded_rest = false;

  while (true) {
    if (L >= lw.size || R >= rw.size) break;
    if (list.size() > kMaxAlignSegments) {
      push_align_segment(list, "replace", L, lw.size - L, R, rw.size - R);
      out.truncated = true;
      folded_rest = true;
      break;
    }
    if (auto f = lw.fill(L, kChunkSize); !f) return std::unexpected(f.error());
    if (auto f = rw.fill(R, kChunkSize); !f) return std::unexpected(f.error());

    // Equal run.
    std::uint64_t M = L, S = R;
    bool stopped = false;
    while (M < lw.size && S < rw.size && !stopped) {
      if (!lw.holds(M) || !rw.holds(S)) {
        if (auto f = lw.fill(M, kChunkSize); !f) return std::unexpected(f.error());
        if (auto f = rw.fill(S, kChunkSize); !f) return std::unexpected(f.error());
        if (!lw.holds(M) || !rw.holds(S)) break;
      }
      std::size_t avail = static_cast<std::size_t>(std::min(lw.end() - M, rw.end() - S));
      std::size_t same = detail::common_prefix(lw.at(M), rw.at(S), avail);
      M += same;
      S += same;
      if (same < avail) stopped = true;
    }
    if (M > L) push_align_segment(list, "equal", L, M - L, R, S - R);
    if (M >= lw.size || S >= rw.size) {
      L = M;
      R = S;
      break;
    }

    // Look-ahead at the mismatch (M, S).
    std::uint64_t span = minMatch + window + 1;
    if (auto f = lw.fill(M, span); !f) return std::unexpected(f.error());
    if (auto f = rw.fill(S, span); !f) return std::unexpected(f.error());
    std::optional<std::uint64_t> ci, cj;
    if (rw.holds(S) && rw.end() - S >= mm) {
      std::uint64_t keys = std::min<std::uint64_t>(window + 1, rw.end() - S - mm + 1);
      table.reset(static_cast<std::size_t>(std::min<std::uint64_t>(keys, 65'537)));
      const std::uint8_t* rb = rw.at(S);
      std::uint64_t h = Roller::first(rb, mm);
      for (std::uint64_t j = 0; j < keys; ++j) {
        if (j > 0) h = roller.roll(h, rb[j - 1], rb[j + mm - 1]);
        table.insert(Roller::mix(h), j, rb, mm);
      }
      if (lw.holds(M) && lw.end() - M >= mm) {
        const std::uint8_t* lb = lw.at(M);
        std::uint64_t lkeys = std::min<std::uint64_t>(window + 1, lw.end() - M - mm + 1);
        std::uint64_t lh = Roller::first(lb, mm);
        for (std::uint64_t i = 0; i < lkeys; ++i) {
          if (i > 0) lh = roller.roll(lh, lb[i - 1], lb[i + mm - 1]);
          if (ci && i > *ci + *cj) break;
          auto j = table.find(Roller::mix(lh), lb + i, rb, mm);
          if (!j) continue;
          if (!ci) {
            ci = i;
            cj = *j;
            continue;
          }
          std::uint64_t total = i + *j, held = *ci + *cj;
          auto imb = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
          if (total < held || (total == held && imb(i, *j) < imb(*ci, *cj))) {
            ci = i;
            cj = *j;
          }
        }
      }
    }
    if (ci) {
      std::string_view kind = *cj == 0 ? "delete" : (*ci == 0 ? "insert" : "replace");
      push_align_segment(list, kind, M, *ci, S, *cj);
      ++out.resyncPoints;
      L = M + *ci;
      R = S + *cj;
    } else {
      std::uint64_t f = std::min({window, lw.size - M, rw.size - S});
      if (f == 0) f = 1;
      push_align_segment(list, "replace", M, f, S, f);
      L = M + f;
      R = S + f;
    }
  }
  if (!folded_rest) {
    push_align_segment(list, "delete", L, lw.size > L ? lw.size - L : 0, R, 0);
    push_align_segment(list, "insert", L, 0, R, rw.size > R ? rw.size - R : 0);
  }

  out.leftSize = lw.size;
  out.rightSize = rw.size;
  out.segments = fold_align_segments(list, minMatch);
  for (const auto& s : out.segments) {
    if (!is_change(s)) continue;
    ++out.diffSegments;
    out.leftDiffBytes += s.leftLen;
    out.rightDiffBytes += s.rightLen;
  }
  return out;
}

}  // namespace paravonix::hex
