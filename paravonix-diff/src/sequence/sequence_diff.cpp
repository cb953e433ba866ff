#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "paravonix/diff/sequence.hpp"

namespace paravonix::diff {
namespace {

using Id = std::uint32_t;
using Index = std::ptrdiff_t;
// Item positions kept per item (anchors, piles, places on the right): half the size of an Index. diff_dense takes
// coarse marks for any input past its range, far beyond what the reader's limits let through.
using Pos = std::int32_t;
constexpr std::size_t kMaxSearchItems = static_cast<std::size_t>(std::numeric_limits<Pos>::max()) - 8;

// Clock reads are amortised: the deadline is looked at once per this many units of search work.
constexpr std::size_t kWorkPerClockRead = 1u << 14;
// Rounds of one middle-snake search before it settles for the lines unique to both sides as anchors, or where
// there are none for the furthest-reaching diagonal. Below it the answer is exactly minimal; it grows with the
// square root of the input, so the work stays near-linear while large inputs stay near-minimal.
constexpr std::ptrdiff_t kMinCostLimit = 256;

struct Range {
  std::ptrdiff_t off1, lim1, off2, lim2;
  // Exact search without a cost limit: the range is known to have a short script.
  bool minimal = false;
  // Anchor on unique lines first (Patience), else search (Myers).
  bool anchored = false;
  // Part of a range that had no unique lines to anchor on: its own scans for them and for the distance bound are
  // skipped, or a long run of such splits would scan the same lines again each time.
  bool bare = false;
};

class Engine {
 public:
  Engine(const Id* a, Index n, const Id* b, Index m, std::uint32_t distinct, const Deadline& deadline)
      : a_(a), b_(b), n_(n), m_(m), distinct_(distinct), deadline_(deadline), lchg_(n, 0), rchg_(m, 0) {
    Index limit = 1;
    for (Index diags = n + m + 3; diags != 0; diags >>= 2) limit <<= 1;
    cost_limit_ = std::max(kMinCostLimit, limit);
  }

  void run(DiffAlgorithm algorithm) {
    stack_.push_back(Range{0, n_, 0, m_, false, algorithm == DiffAlgorithm::patience});
    while (!stack_.empty()) {
      Range r = stack_.back();
      stack_.pop_back();
      step(r);
    }
  }

  std::vector<char>& lchg() { return lchg_; }
  std::vector<char>& rchg() { return rchg_; }
  bool approximate() const { return approximate_; }

 private:
  // Reads the clock once per kWorkPerClockRead units; the deadline only guards inputs far beyond the cost limits.
  void charge(std::size_t work) {
    work_ += work;
    if (work_ >= kWorkPerClockRead) {
      work_ = 0;
      if (!approximate_ && deadline_.expired()) approximate_ = true;
    }
  }

  void mark_all(const Range& r) {
    std::fill(lchg_.begin() + r.off1, lchg_.begin() + r.lim1, 1);
    std::fill(rchg_.begin() + r.off2, rchg_.begin() + r.lim2, 1);
  }
  // Shrinks the range by its common head and tail; true when something is left on both sides.
  bool trim(Range& r) const {
    while (r.off1 < r.lim1 && r.off2 < r.lim2 && a_[r.off1] == b_[r.off2]) ++r.off1, ++r.off2;
    while (r.off1 < r.lim1 && r.off2 < r.lim2 && a_[r.lim1 - 1] == b_[r.lim2 - 1]) --r.lim1, --r.lim2;
    return r.off1 < r.lim1 && r.off2 < r.lim2;
  }

  void step(Range r) {
    if (!trim(r)) {
      mark_all(r);
      return;
    }
    charge(static_cast<std::size_t>(r.lim1 - r.off1 + r.lim2 - r.off2));
    if (approximate_) {
      // Past the deadline: align on the unique lines of the range and give up inside the gaps, so the answer
      // still follows the texts rather than pairing lines by position.
      if (!push_anchored_gaps(r, false, /*search_gaps=*/false)) mark_all(r);
      return;
    }
    if (r.anchored) {
      if (!push_anchored_gaps(r, true, true)) {
        r.anchored = false;
        search(r);
      }
      return;
    }
    search(r);
  }

  void search(const Range& r) {
    // A search that provably needs more rounds than the limit would end in the same heuristic: take it now.
    if (!r.minimal && !r.bare && (r.lim1 - r.off1) + (r.lim2 - r.off2) > 2 * cost_limit_ &&
        distance_bound(r) > 2 * cost_limit_ + 2 && push_anchored_gaps(r, false, true))
      return;
    Index x = 0, y = 0;
    bool lo_min = true, hi_min = true, bare = false;
    switch (split(r, r.minimal ? std::numeric_limits<Index>::max() : cost_limit_, x, y, lo_min, hi_min)) {
      case Split::expired:
        stack_.push_back(r);  // handled coarsely now that the deadline has passed
        return;
      case Split::costly:
        if (!r.bare && push_anchored_gaps(r, false, true)) return;
        bare = true;
        break;
      case Split::snake:
        break;
    }
    // Left part on top so the marks are made in order (not needed for correctness).
    stack_.push_back(Range{x, r.lim1, y, r.lim2, hi_min, false, bare});
    stack_.push_back(Range{r.off1, x, r.off2, y, lo_min, false, bare});
  }

  void ensure_counts() {
    if (!count1_.empty()) return;
    count1_.assign(distinct_, 0);
    count2_.assign(distinct_, 0);
    // Read only where a count of one says it was written.
    pos2_ = std::make_unique_for_overwrite<Pos[]>(distinct_);
  }

  // A lower bound of the edit distance between the two sides of `r`: n + m - 2 * (an upper bound of the longest
  // common subsequence). Items found once on each side can only match in increasing order, so they contribute at
  // most their longest increasing run; every other item at most min(count left, count right).
  Index distance_bound(const Range& r) {
    ensure_counts();
    for (Index i = r.off1; i < r.lim1; ++i) ++count1_[a_[i]];
    for (Index j = r.off2; j < r.lim2; ++j) {
      ++count2_[b_[j]];
      pos2_[b_[j]] = static_cast<Pos>(j);
    }
    Index common = 0;
    piles_.clear();
    for (Index i = r.off1; i < r.lim1; ++i) {
      const Id id = a_[i];
      if (count1_[id] == 1 && count2_[id] == 1) {
        auto it = std::lower_bound(piles_.begin(), piles_.end(), pos2_[id]);
        if (it == piles_.end()) piles_.push_back(pos2_[id]);
        else *it = pos2_[id];
      } else if (count2_[id]) {
        // Counted once per id: the first time it is seen, then its right count is cleared.
        common += std::min<Index>(count1_[id], count2_[id]);
        count2_[id] = 0;
      }
    }
    common += static_cast<Index>(piles_.size());
    for (Index i = r.off1; i < r.lim1; ++i) count1_[a_[i]] = 0;
    for (Index j = r.off2; j < r.lim2; ++j) count2_[b_[j]] = 0;
    charge(static_cast<std::size_t>(r.lim1 - r.off1 + r.lim2 - r.off2));
    return (r.lim1 - r.off1) + (r.lim2 - r.off2) - 2 * common;
  }

  // The lines found exactly once on each side of `r`, longest run of them in the same order on both sides; the
  // gaps between them are pushed (anchored again when `anchored_gaps`), or marked changed without `search_gaps`.
  // False when there is no such line.
  bool push_anchored_gaps(const Range& r, bool anchored_gaps, bool search_gaps) {
    ensure_counts();
    for (Index i = r.off1; i < r.lim1; ++i) ++count1_[a_[i]];
    for (Index j = r.off2; j < r.lim2; ++j) {
      const Id id = b_[j];
      if (count1_[id] == 1) {
        ++count2_[id];
        pos2_[id] = static_cast<Pos>(j);
      }
    }
    anchors_a_.clear();
    anchors_b_.clear();
    for (Index i = r.off1; i < r.lim1; ++i) {
      const Id id = a_[i];
      if (count1_[id] == 1 && count2_[id] == 1) {
        anchors_a_.push_back(static_cast<Pos>(i));
        anchors_b_.push_back(pos2_[id]);
      }
    }
    for (Index i = r.off1; i < r.lim1; ++i) count1_[a_[i]] = 0, count2_[a_[i]] = 0;
    charge(static_cast<std::size_t>(r.lim1 - r.off1 + r.lim2 - r.off2));
    if (anchors_a_.empty()) return false;
    // Longest increasing subsequence of anchors_b_ (patience sorting with back links).
    const std::size_t k = anchors_a_.size();
    piles_.clear();
    prev_.assign(k, -1);
    for (std::size_t t = 0; t < k; ++t) {
      auto it = std::lower_bound(piles_.begin(), piles_.end(), anchors_b_[t],
                                 [&](Pos p, Pos v) { return anchors_b_[static_cast<std::size_t>(p)] < v; });
      if (it != piles_.begin()) prev_[t] = *(it - 1);
      if (it == piles_.end()) piles_.push_back(static_cast<Pos>(t));
      else *it = static_cast<Pos>(t);
    }
    // The chain runs from the last anchor back; the first gap ends on top of the stack.
    Index end1 = r.lim1, end2 = r.lim2;
    auto gap = [&](Index o1, Index l1, Index o2, Index l2) {
      Range g{o1, l1, o2, l2, false, anchored_gaps};
      if (search_gaps) {
        stack_.push_back(g);
      } else {
        trim(g);
        mark_all(g);
      }
    };
    for (Index t = piles_.back(); t >= 0; t = prev_[static_cast<std::size_t>(t)]) {
      const Index x = anchors_a_[static_cast<std::size_t>(t)], y = anchors_b_[static_cast<std::size_t>(t)];
      gap(x + 1, end1, y + 1, end2);
      end1 = x;
      end2 = y;
    }
    gap(r.off1, end1, r.off2, end2);
    return true;
  }

  enum class Split { snake, costly, expired };

  // Middle snake of bidirectional Myers. After `limit` rounds it settles for the diagonal that got furthest
  // (forward or backward), whose own side is then searched exactly.
  Split split(const Range& r, Index limit, Index& xmid, Index& ymid, bool& lo_min, bool& hi_min) {
    ensure_diagonals();
    const Index dmin = r.off1 - r.lim2, dmax = r.lim1 - r.off2;
    const Index fmid = r.off1 - r.off2, bmid = r.lim1 - r.lim2;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index* kf = kvdf_;
    Index* kb = kvdb_;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    kf[fmid] = r.off1;
    kb[bmid] = r.lim1;
    lo_min = hi_min = true;
    for (Index rounds = 1;; ++rounds) {
      if (fmin > dmin) kf[--fmin - 1] = -1;
      else ++fmin;
      if (fmax < dmax) kf[++fmax + 1] = -1;
      else --fmax;
      for (Index d = fmax; d >= fmin; d -= 2) {
        Index i1 = kf[d - 1] >= kf[d + 1] ? kf[d - 1] + 1 : kf[d + 1];
        Index i2 = i1 - d;
        while (i1 < r.lim1 && i2 < r.lim2 && a_[i1] == b_[i2]) ++i1, ++i2;
        kf[d] = i1;
        if (odd && bmin <= d && d <= bmax && kb[d] <= i1) {
          xmid = i1;
          ymid = i2;
          return Split::snake;
        }
      }
      if (bmin > dmin) kb[--bmin - 1] = std::numeric_limits<Index>::max();
      else ++bmin;
      if (bmax < dmax) kb[++bmax + 1] = std::numeric_limits<Index>::max();
      else --bmax;
      for (Index d = bmax; d >= bmin; d -= 2) {
        Index i1 = kb[d - 1] < kb[d + 1] ? kb[d - 1] : kb[d + 1] - 1;
        Index i2 = i1 - d;
        while (i1 > r.off1 && i2 > r.off2 && a_[i1 - 1] == b_[i2 - 1]) --i1, --i2;
        kb[d] = i1;
        if (!odd && fmin <= d && d <= fmax && i1 <= kf[d]) {
          xmid = i1;
          ymid = i2;
          return Split::snake;
        }
      }
      charge(static_cast<std::size_t>(fmax - fmin + bmax - bmin + 2));
      if (approximate_) return Split::expired;
      if (rounds >= limit) {
        Index fxy = -1, fx = r.off1;
        for (Index d = fmax; d >= fmin; d -= 2) {
          Index x = std::min(kf[d], r.lim1), y = x - d;
          if (y > r.lim2) x = r.lim2 + d, y = r.lim2;
          if (x + y > fxy) fxy = x + y, fx = x;
        }
        Index bxy = std::numeric_limits<Index>::max(), bx = r.lim1;
        for (Index d = bmax; d >= bmin; d -= 2) {
          Index x = std::max(r.off1, kb[d]), y = x - d;
          if (y < r.off2) x = r.off2 + d, y = r.off2;
          if (x + y < bxy) bxy = x + y, bx = x;
        }
        if ((r.lim1 + r.lim2) - bxy < fxy - (r.off1 + r.off2)) {
          xmid = fx, ymid = fxy - fx, lo_min = true, hi_min = false;
        } else {
          xmid = bx, ymid = bxy - bx, lo_min = false, hi_min = true;
        }
        return Split::costly;
      }
    }
  }

  void ensure_diagonals() {
    if (kv_) return;
    const std::size_t diags = static_cast<std::size_t>(n_ + m_ + 3);
    // Left unwritten: a search writes each diagonal before it reads it and reaches only a band of them, so the
    // pages of the others are never touched.
    kv_ = std::make_unique_for_overwrite<Index[]>(2 * diags);
    kvdf_ = kv_.get() + (m_ + 1);
    kvdb_ = kv_.get() + diags + (m_ + 1);
  }

  const Id* a_;
  const Id* b_;
  Index n_, m_;
  std::uint32_t distinct_;
  const Deadline& deadline_;
  std::vector<char> lchg_, rchg_;
  std::vector<Range> stack_;
  std::unique_ptr<Index[]> kv_;
  Index* kvdf_ = nullptr;
  Index* kvdb_ = nullptr;
  std::vector<std::uint32_t> count1_, count2_;
  std::unique_ptr<Pos[]> pos2_;
  std::vector<Pos> anchors_a_, anchors_b_, piles_, prev_;
  Index cost_limit_ = kMinCostLimit;
  std::size_t work_ = 0;
  bool approximate_ = false;
};

std::vector<DiffOp> ops_from_marks(const std::vector<char>& lc, const std::vector<char>& rc) {
  std::vector<DiffOp> ops;
  const std::size_t n = lc.size(), m = rc.size();
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && !lc[i] && !rc[j]) {
      std::size_t si = i, sj = j;
      while (i < n && j < m && !lc[i] && !rc[j]) ++i, ++j;
      ops.push_back(DiffOp{OpKind::equal, si, i - si, sj, j - sj});
      continue;
    }
    std::size_t si = i, sj = j;
    while (i < n && lc[i]) ++i;
    while (j < m && rc[j]) ++j;
    // Unchanged items are matched in order, so the two sides run out together; anything else is a fault in
    // the marks, and the leftovers are reported as changed rather than lost.
    if (i == si && j == sj) {
      i = n;
      j = m;
    }
    const std::size_t dl = i - si, dr = j - sj;
    OpKind kind = dl && dr ? OpKind::replace : (dl ? OpKind::del : OpKind::insert);
    ops.push_back(DiffOp{kind, si, dl, sj, dr});
  }
  return ops;
}

// Common head and tail are cut off, and items found on one side only are set aside (they can never match, so
// the shortest script is unchanged); the engine searches what is left.
SequenceDiff diff_dense(std::span<const Id> left, std::span<const Id> right, std::uint32_t distinct,
                        DiffAlgorithm algorithm, const Deadline& deadline) {
  const std::size_t n = left.size(), m = right.size();
  SequenceDiff out;
  std::size_t head = 0;
  while (head < n && head < m && left[head] == right[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && left[n - 1 - tail] == right[m - 1 - tail]) ++tail;
  const std::size_t n1 = n - head - tail, m1 = m - head - tail;
  std::vector<char> lc(n, 0), rc(m, 0);
  if (n1 && m1 && n1 < kMaxSearchItems && m1 < kMaxSearchItems) {
    std::vector<std::uint8_t> seen(distinct, 0);  // bit 1: on the left, bit 2: on the right
    for (std::size_t i = head; i < head + n1; ++i) seen[left[i]] |= 1;
    for (std::size_t j = head; j < head + m1; ++j) seen[right[j]] |= 2;
    std::vector<Id> fa, fb;
    fa.reserve(n1);
    fb.reserve(m1);
    for (std::size_t i = head; i < head + n1; ++i) {
      if (seen[left[i]] == 3) fa.push_back(left[i]);
      else lc[i] = 1;
    }
    for (std::size_t j = head; j < head + m1; ++j) {
      if (seen[right[j]] == 3) fb.push_back(right[j]);
      else rc[j] = 1;
    }
    Engine e(fa.data(), static_cast<Index>(fa.size()), fb.data(), static_cast<Index>(fb.size()), distinct,
             deadline);
    e.run(algorithm);
    // The searched items are those found on both sides, in order: walked again instead of keeping their places.
    for (std::size_t i = head, t = 0; i < head + n1; ++i)
      if (seen[left[i]] == 3) lc[i] = e.lchg()[t++];
    for (std::size_t j = head, t = 0; j < head + m1; ++j)
      if (seen[right[j]] == 3) rc[j] = e.rchg()[t++];
    out.approximate = e.approximate();
  } else {
    std::fill(lc.begin() + static_cast<Index>(head), lc.begin() + static_cast<Index>(head + n1), 1);
    std::fill(rc.begin() + static_cast<Index>(head), rc.begin() + static_cast<Index>(head + m1), 1);
  }
  out.ops = ops_from_marks(lc, rc);
  return out;
}

// The distinct texts of an interner, in id order, as views.
struct ViewTexts {
  std::vector<std::string_view> v;
  void reserve(std::size_t n) { v.reserve(n); }
  std::size_t size() const { return v.size(); }
  void push_back(std::string_view s) { v.push_back(s); }
  std::string_view operator[](std::size_t k) const { return v[k]; }
};

// The same for lines of two texts under 2 GiB each: an offset (the side in its top bit) and a length, half the
// size of a view.
struct LineTexts {
  struct Entry {
    std::uint32_t at, len;
  };
  static constexpr std::size_t kMaxText = std::size_t{1} << 31;
  const char* base[2] = {nullptr, nullptr};
  std::uint32_t side = 0;  // of the lines interned next
  std::vector<Entry> v;
  void reserve(std::size_t n) { v.reserve(n); }
  std::size_t size() const { return v.size(); }
  void push_back(std::string_view s) {
    v.push_back(Entry{static_cast<std::uint32_t>(s.data() - base[side]) | side << 31,
                      static_cast<std::uint32_t>(s.size())});
  }
  std::string_view operator[](std::size_t k) const {
    const Entry e = v[k];
    return std::string_view(base[e.at >> 31] + (e.at & (kMaxText - 1)), e.len);
  }
};

// Open-addressing table from text to id. Slots are small (hash tag and id) and are prefetched a few items
// ahead, since on large inputs nearly every probe is a cache miss.
template <class Texts>
class Interner {
 public:
  // At most half full; `compact` sizes it for about half the items being distinct (two versions of one text),
  // and a pair with more distinct items grows it.
  Interner(std::size_t expected, bool compact) {
    std::size_t cap = 16;
    while (cap < (compact ? expected : 2 * expected)) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    texts_.reserve(expected);
  }
  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    std::size_t len = s.size();
    while (len >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
      p += 8;
      len -= 8;
    }
    std::uint64_t w = 0;
    std::memcpy(&w, p, len);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    return h;
  }
  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[static_cast<std::size_t>(h) & mask_]); }
  Id intern(std::string_view s, std::uint64_t h) {
    const std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t i = static_cast<std::size_t>(h) & mask_;
    for (;;) {
      Slot& slot = slots_[i];
      if (slot.id == kEmpty) {
        if ((texts_.size() + 1) * 2 > slots_.size()) {
          grow();
          return intern(s, h);
        }
        slot.tag = tag;
        slot.id = static_cast<Id>(texts_.size());
        texts_.push_back(s);
        return slot.id;
      }
      if (slot.tag == tag && texts_[slot.id] == s) return slot.id;
      i = (i + 1) & mask_;
    }
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }
  Texts& texts() { return texts_; }

 private:
  static constexpr Id kEmpty = std::numeric_limits<Id>::max();
  struct Slot {
    std::uint32_t tag = 0;
    Id id = kEmpty;
  };
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      const std::uint64_t h = hash(texts_[id]);
      std::size_t i = static_cast<std::size_t>(h) & mask_;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
      slots_[i] = Slot{static_cast<std::uint32_t>(h >> 32), static_cast<Id>(id)};
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  Texts texts_;
};

template <class In>
void intern_side(In& in, std::span<const std::string_view> items, std::vector<Id>& out) {
  // Hashes are made a few items ahead of their probes, in a ring rather than one per item.
  constexpr std::size_t kAhead = 16;
  std::uint64_t ring[kAhead];
  const std::size_t n = items.size();
  for (std::size_t k = 0; k < std::min(n, kAhead); ++k) ring[k] = In::hash(items[k]);
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t h = ring[k % kAhead];
    if (k + kAhead < n) {
      const std::uint64_t ahead = In::hash(items[k + kAhead]);
      ring[k % kAhead] = ahead;
      in.prefetch(ahead);
    }
    out.push_back(in.intern(items[k], h));
  }
}

// The lines of a text as split_diff_lines makes them, interned a batch at a time, so no list of all of them is
// held.
template <class In>
void intern_text_lines(In& in, std::string_view text, std::size_t lines, std::vector<Id>& out) {
  if (text.empty()) return;
  out.reserve(lines);
  constexpr std::size_t kBatch = 4096;
  std::string_view batch[kBatch];
  std::size_t k = 0;
  const char* const end = text.data() + text.size();
  const char* p = text.data();
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    batch[k++] = std::string_view(p, static_cast<std::size_t>((nl ? nl : end) - p));
    if (k == kBatch || !nl) {
      intern_side(in, std::span<const std::string_view>(batch, k), out);
      k = 0;
    }
    if (!nl) break;
    p = nl + 1;
  }
}

}  // namespace

std::size_t count_text_lines(std::string_view text) {
  if (text.empty()) return 0;
  // Eight bytes at a time: a byte's high bit is set exactly where it is '\n' (no carry crosses bytes), and the
  // lanes are summed before any can pass 255.
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kOnes = 0x0101010101010101ull;
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t count = 0;
  while (static_cast<std::size_t>(end - p) >= 8) {
    std::uint64_t lanes = 0;
    for (int k = 0; k < 255 && static_cast<std::size_t>(end - p) >= 8; ++k, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t x = w ^ (kOnes * '\n');
      lanes += (~(((x & kLow7) + kLow7) | x | kLow7) >> 7) & kOnes;
    }
    const std::uint64_t pairs = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
  }
  for (; p < end; ++p) count += *p == '\n';
  return count + 1;
}

SequenceDiff diff_text_lines(std::string_view left, std::size_t n, std::string_view right, std::size_t m,
                             DiffAlgorithm algorithm, const Deadline& deadline) {
  InternedPair ids;
  auto intern = [&](auto& in) {
    intern_text_lines(in, left, n, ids.left);
    if constexpr (std::is_same_v<std::decay_t<decltype(in)>, Interner<LineTexts>>) in.texts().side = 1;
    intern_text_lines(in, right, m, ids.right);
    ids.distinct = in.size();
  };
  if (left.size() < LineTexts::kMaxText && right.size() < LineTexts::kMaxText) {
    Interner<LineTexts> in(n + m, true);
    in.texts().base[0] = left.data();
    in.texts().base[1] = right.data();
    intern(in);
  } else {
    Interner<ViewTexts> in(n + m, true);
    intern(in);
  }
  return diff_dense(ids.left, ids.right, ids.distinct, algorithm, deadline);
}

InternedPair intern_sequences(std::span<const std::string_view> left, std::span<const std::string_view> right) {
  InternedPair out;
  Interner<ViewTexts> in(left.size() + right.size(), false);
  intern_side(in, left, out.left);
  intern_side(in, right, out.right);
  out.distinct = in.size();
  return out;
}

SequenceDiff diff_sequences(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right,
                            DiffAlgorithm algorithm, const Deadline& deadline) {
  std::uint32_t maxid = 0;
  for (auto v : left) maxid = std::max(maxid, v);
  for (auto v : right) maxid = std::max(maxid, v);
  const std::size_t total = left.size() + right.size();
  if (static_cast<std::size_t>(maxid) < 2 * total + 64) {
    return diff_dense(left, right, total ? maxid + 1 : 0, algorithm, deadline);
  }
  std::unordered_map<std::uint32_t, std::uint32_t> map;
  map.reserve(total);
  std::vector<Id> l, r;
  l.reserve(left.size());
  r.reserve(right.size());
  for (auto v : left) l.push_back(map.try_emplace(v, static_cast<Id>(map.size())).first->second);
  for (auto v : right) r.push_back(map.try_emplace(v, static_cast<Id>(map.size())).first->second);
  return diff_dense(l, r, static_cast<std::uint32_t>(map.size()), algorithm, deadline);
}

SequenceDiff diff_sequences(std::span<const std::string_view> left, std::span<const std::string_view> right,
                            DiffAlgorithm algorithm, const Deadline& deadline) {
  InternedPair ids = intern_sequences(left, right);
  return diff_dense(ids.left, ids.right, ids.distinct, algorithm, deadline);
}

}  // namespace paravonix::diff
