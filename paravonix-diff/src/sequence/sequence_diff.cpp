#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "paravonix/diff/sequence.hpp"

namespace paravonix::diff {
namespace {

using Id = std::uint32_t;
using Index = std::ptrdiff_t;

// Clock reads are amortised: the deadline is looked at once per this many units of search work.
constexpr std::size_t kWorkPerClockRead = 1u << 14;
// The early answer needs a rate measured over at least this long, and the proven remaining work must need this
// many times the time left, so that timing noise never cuts short a search that could have finished.
constexpr auto kMinRateSample = std::chrono::milliseconds(2);
constexpr double kEarlyMargin = 4.0;

struct Range {
  Index off1, lim1, off2, lim2;
};

class Engine {
 public:
  Engine(const Id* a, Index n, const Id* b, Index m, std::uint32_t distinct, const Deadline& deadline)
      : a_(a), b_(b), n_(n), m_(m), distinct_(distinct), deadline_(deadline), lchg_(n, 0), rchg_(m, 0) {}

  void run(DiffAlgorithm algorithm) {
    if (algorithm == DiffAlgorithm::patience) patience(Range{0, n_, 0, m_});
    else myers(Range{0, n_, 0, m_});
  }

  std::vector<char>& lchg() { return lchg_; }
  std::vector<char>& rchg() { return rchg_; }
  bool approximate() const { return approximate_; }

 private:
  bool out_of_time() {
    if (approximate_) return true;
    if (deadline_.expired()) approximate_ = true;
    return approximate_;
  }
  // True when the clock was read.
  bool charge(std::size_t work) {
    work_ += work;
    if (work_ >= kWorkPerClockRead) {
      work_ = 0;
      out_of_time();
      return true;
    }
    return false;
  }

  // A lower bound of the edit distance between the two sides of `r`: n + m - 2 * (an upper bound of the
  // longest common subsequence). Items found once on each side can only match in increasing order, so they
  // contribute at most their longest increasing run; every other item at most min(count left, count right).
  Index distance_bound(const Range& r) {
    count1_.assign(distinct_, 0);
    count2_.assign(distinct_, 0);
    pos2_.assign(distinct_, 0);
    for (Index i = r.off1; i < r.lim1; ++i) ++count1_[a_[i]];
    for (Index j = r.off2; j < r.lim2; ++j) {
      ++count2_[b_[j]];
      pos2_[b_[j]] = j;
    }
    Index common = 0;
    std::vector<Index> piles;
    for (Index i = r.off1; i < r.lim1; ++i) {
      const Id id = a_[i];
      if (count1_[id] == 1 && count2_[id] == 1) {
        auto it = std::lower_bound(piles.begin(), piles.end(), pos2_[id]);
        if (it == piles.end()) piles.push_back(pos2_[id]);
        else *it = pos2_[id];
      } else if (count2_[id]) {
        // Counted once per id: the first time it is seen, then its left count is cleared.
        common += std::min<Index>(count1_[id], count2_[id]);
        count2_[id] = 0;
      }
    }
    common += static_cast<Index>(piles.size());
    for (Index i = r.off1; i < r.lim1; ++i) count1_[a_[i]] = 0;
    for (Index j = r.off2; j < r.lim2; ++j) count2_[b_[j]] = 0;
    return (r.lim1 - r.off1) + (r.lim2 - r.off2) - 2 * common;
  }

  // Whether the split of `r`, after `k` rounds, provably cannot finish before the deadline at the rate this
  // search has shown: it needs at least ceil(bound / 2) rounds, and round j looks at no fewer than
  // 2 * min(j, shorter side) diagonals. The answer is then the one the deadline would give later.
  bool cannot_finish(const Range& r, Index k) {
    if (!deadline_.bounded()) return false;
    const auto now = deadline_.now();
    // The rate is measured from the split's first look at the clock, so small splits never read it for this.
    if (!rate_from_) {
      rate_from_ = true;
      split_started_ = now;
      units_at_start_ = split_units_;
      return false;
    }
    const auto spent = now - split_started_;
    const std::size_t measured = split_units_ - units_at_start_;
    if (spent < kMinRateSample || measured == 0) return false;
    if (bound_ < 0) bound_ = distance_bound(r);
    // k rounds without a meeting prove only that one more is needed; the bound may prove many more.
    const Index rounds = std::max<Index>((bound_ + 1) / 2, k + 1);
    if (rounds <= k) return false;
    const double shorter = static_cast<double>(std::min(r.lim1 - r.off1, r.lim2 - r.off2));
    // sum over j in (k, rounds] of 2 * min(j, shorter)
    auto upto = [&](double j) {
      const double c = std::min(j, shorter);
      return c * (c + 1) + 2 * (j - c) * shorter;
    };
    const double units = upto(static_cast<double>(rounds)) - upto(static_cast<double>(k));
    const double seconds_per_unit =
        std::chrono::duration<double>(spent).count() / static_cast<double>(measured);
    const double left = std::chrono::duration<double>(deadline_.limit() - now).count();
    return units * seconds_per_unit > kEarlyMargin * left;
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

  // Middle snake of bidirectional Myers; false when the deadline passed during the search.
  bool split(const Range& r, Index& xmid, Index& ymid) {
    const Index dmin = r.off1 - r.lim2, dmax = r.lim1 - r.off2;
    const Index fmid = r.off1 - r.off2, bmid = r.lim1 - r.lim2;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index* kf = kvdf_;
    Index* kb = kvdb_;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    kf[fmid] = r.off1;
    kb[bmid] = r.lim1;
    rate_from_ = false;
    split_units_ = 0;
    bound_ = -1;
    Index rounds = 0;
    for (;;) {
      ++rounds;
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
          return true;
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
          return true;
        }
      }
      const auto units = static_cast<std::size_t>(fmax - fmin + bmax - bmin + 2);
      split_units_ += units;
      if (charge(units) && !approximate_ && cannot_finish(r, rounds)) approximate_ = true;
      if (approximate_) return false;
    }
  }

  void ensure_diagonals() {
    if (!kv_.empty()) return;
    const std::size_t diags = static_cast<std::size_t>(n_ + m_ + 3);
    kv_.assign(2 * diags, 0);
    kvdf_ = kv_.data() + (m_ + 1);
    kvdb_ = kv_.data() + diags + (m_ + 1);
  }

  void myers(Range whole) {
    ensure_diagonals();
    std::vector<Range> stack;
    stack.push_back(whole);
    while (!stack.empty()) {
      Range r = stack.back();
      stack.pop_back();
      if (!trim(r)) {
        mark_all(r);
        continue;
      }
      Index x = 0, y = 0;
      if (out_of_time() || !split(r, x, y)) {
        mark_all(r);
        continue;
      }
      // Left part first so marks are made in order (not needed for correctness).
      stack.push_back(Range{x, r.lim1, y, r.lim2});
      stack.push_back(Range{r.off1, x, r.off2, y});
    }
  }

  // Patience: unique common items as anchors, longest increasing run of them, recurse in the gaps; Myers where
  // no anchor exists.
  void patience(Range whole) {
    count1_.assign(distinct_, 0);
    count2_.assign(distinct_, 0);
    pos2_.assign(distinct_, 0);
    std::vector<Range> stack;
    stack.push_back(whole);
    std::vector<Index> anchors_a, anchors_b, piles, prev;
    while (!stack.empty()) {
      Range r = stack.back();
      stack.pop_back();
      if (!trim(r)) {
        mark_all(r);
        continue;
      }
      if (out_of_time()) {
        mark_all(r);
        continue;
      }
      for (Index i = r.off1; i < r.lim1; ++i) {
        ++count1_[a_[i]];
      }
      for (Index j = r.off2; j < r.lim2; ++j) {
        Id id = b_[j];
        if (count1_[id] == 1) {
          ++count2_[id];
          pos2_[id] = j;
        }
      }
      anchors_a.clear();
      anchors_b.clear();
      for (Index i = r.off1; i < r.lim1; ++i) {
        Id id = a_[i];
        if (count1_[id] == 1 && count2_[id] == 1) {
          anchors_a.push_back(i);
          anchors_b.push_back(pos2_[id]);
        }
      }
      for (Index i = r.off1; i < r.lim1; ++i) count1_[a_[i]] = 0, count2_[a_[i]] = 0;
      charge(static_cast<std::size_t>(r.lim1 - r.off1 + r.lim2 - r.off2));
      if (anchors_a.empty()) {
        myers(r);
        continue;
      }
      // Longest increasing subsequence of anchors_b (patience sorting with back links).
      const std::size_t k = anchors_a.size();
      piles.clear();
      prev.assign(k, -1);
      for (std::size_t t = 0; t < k; ++t) {
        auto it = std::lower_bound(piles.begin(), piles.end(), anchors_b[t],
                                   [&](Index p, Index v) { return anchors_b[static_cast<std::size_t>(p)] < v; });
        if (it != piles.begin()) prev[t] = *(it - 1);
        if (it == piles.end()) piles.push_back(static_cast<Index>(t));
        else *it = static_cast<Index>(t);
      }
      // Walk the chain back; push gaps so the first gap is processed first.
      std::vector<std::pair<Index, Index>> chain;
      for (Index t = piles.back(); t >= 0; t = prev[static_cast<std::size_t>(t)])
        chain.emplace_back(anchors_a[static_cast<std::size_t>(t)], anchors_b[static_cast<std::size_t>(t)]);
      // chain is in reverse order: last anchor first.
      Index end1 = r.lim1, end2 = r.lim2;
      for (const auto& [x, y] : chain) {
        stack.push_back(Range{x + 1, end1, y + 1, end2});
        end1 = x;
        end2 = y;
      }
      stack.push_back(Range{r.off1, end1, r.off2, end2});
    }
  }

  const Id* a_;
  const Id* b_;
  Index n_, m_;
  std::uint32_t distinct_;
  const Deadline& deadline_;
  std::vector<char> lchg_, rchg_;
  std::vector<Index> kv_;
  Index* kvdf_ = nullptr;
  Index* kvdb_ = nullptr;
  std::vector<std::uint32_t> count1_, count2_;
  std::vector<Index> pos2_;
  std::size_t work_ = 0;
  bool approximate_ = false;
  // The split under way: the units it has charged, when and at how many units its rate measurement began, and
  // its distance bound (-1: not yet made).
  std::size_t split_units_ = 0;
  bool rate_from_ = false;
  Deadline::TimePoint split_started_{};
  std::size_t units_at_start_ = 0;
  Index bound_ = -1;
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

// Items found on one side only can never match. When the items left on each side, in order, are then the same
// sequence, matching all of them is the one longest common subsequence, so every minimal script (Myers' too) is
// exactly that one; it is marked without a search. This is the common shape of scattered line edits.
bool forced_match(std::span<const Id> left, std::span<const Id> right, std::size_t head, std::size_t n1,
                  std::size_t m1, std::uint32_t distinct, std::vector<char>& lc, std::vector<char>& rc) {
  std::vector<std::uint8_t> seen(distinct, 0);  // bit 1: on the left, bit 2: on the right
  for (std::size_t i = head; i < head + n1; ++i) seen[left[i]] |= 1;
  for (std::size_t j = head; j < head + m1; ++j) seen[right[j]] |= 2;
  std::size_t i = head, j = head;
  const std::size_t iend = head + n1, jend = head + m1;
  for (;;) {
    while (i < iend && seen[left[i]] != 3) ++i;
    while (j < jend && seen[right[j]] != 3) ++j;
    if (i == iend || j == jend) break;
    if (left[i] != right[j]) return false;
    ++i, ++j;
  }
  if (i != iend || j != jend) return false;
  for (std::size_t k = head; k < iend; ++k) lc[k] = seen[left[k]] != 3;
  for (std::size_t k = head; k < jend; ++k) rc[k] = seen[right[k]] != 3;
  return true;
}

// Runs the engine on dense ids. Myers sees the whole input, so its script is exactly the one plain linear-space
// Myers yields (setting lines aside beforehand changes which of several equally short scripts it picks). Patience
// sets aside items present on one side only: they can never be anchors nor match, and its choice of alignment is
// its own.
SequenceDiff diff_dense(std::span<const Id> left, std::span<const Id> right, std::uint32_t distinct,
                        DiffAlgorithm algorithm, const Deadline& deadline) {
  const std::size_t n = left.size(), m = right.size();
  SequenceDiff out;
  // Common head and tail first: cheap and often most of the input (Myers would walk them as its first snakes).
  std::size_t head = 0;
  while (head < n && head < m && left[head] == right[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && left[n - 1 - tail] == right[m - 1 - tail]) ++tail;
  const std::size_t n1 = n - head - tail, m1 = m - head - tail;
  std::vector<char> lc(n, 0), rc(m, 0);
  if (n1 && m1 && algorithm == DiffAlgorithm::myers && forced_match(left, right, head, n1, m1, distinct, lc, rc)) {
    // Nothing to search: the only longest common subsequence is known.
  } else if (n1 && m1 && algorithm == DiffAlgorithm::myers) {
    Engine e(left.data() + head, static_cast<Index>(n1), right.data() + head, static_cast<Index>(m1), distinct,
             deadline);
    e.run(algorithm);
    std::copy(e.lchg().begin(), e.lchg().end(), lc.begin() + static_cast<Index>(head));
    std::copy(e.rchg().begin(), e.rchg().end(), rc.begin() + static_cast<Index>(head));
    out.approximate = e.approximate();
  } else if (n1 && m1) {
    std::vector<std::uint8_t> in_left(distinct, 0), in_right(distinct, 0);
    for (std::size_t i = head; i < head + n1; ++i) in_left[left[i]] = 1;
    for (std::size_t j = head; j < head + m1; ++j) in_right[right[j]] = 1;
    std::vector<Id> fa, fb;
    std::vector<std::size_t> ma, mb;
    fa.reserve(n1);
    ma.reserve(n1);
    fb.reserve(m1);
    mb.reserve(m1);
    for (std::size_t i = head; i < head + n1; ++i) {
      if (in_right[left[i]]) fa.push_back(left[i]), ma.push_back(i);
      else lc[i] = 1;
    }
    for (std::size_t j = head; j < head + m1; ++j) {
      if (in_left[right[j]]) fb.push_back(right[j]), mb.push_back(j);
      else rc[j] = 1;
    }
    Engine e(fa.data(), static_cast<Index>(fa.size()), fb.data(), static_cast<Index>(fb.size()), distinct,
             deadline);
    if (!fa.empty() && !fb.empty()) e.run(algorithm);
    else {
      std::fill(e.lchg().begin(), e.lchg().end(), 1);
      std::fill(e.rchg().begin(), e.rchg().end(), 1);
    }
    for (std::size_t t = 0; t < fa.size(); ++t) lc[ma[t]] = e.lchg()[t];
    for (std::size_t t = 0; t < fb.size(); ++t) rc[mb[t]] = e.rchg()[t];
    out.approximate = e.approximate();
  } else {
    std::fill(lc.begin() + static_cast<Index>(head), lc.begin() + static_cast<Index>(head + n1), 1);
    std::fill(rc.begin() + static_cast<Index>(head), rc.begin() + static_cast<Index>(head + m1), 1);
  }
  out.ops = ops_from_marks(lc, rc);
  return out;
}

// Open-addressing table from text to id. Slots are small (hash tag and id) and are prefetched a few items
// ahead, since on large inputs nearly every probe is a cache miss.
class Interner {
 public:
  explicit Interner(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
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
        texts_.push_back(Text{s, h});
        return slot.id;
      }
      if (slot.tag == tag && texts_[slot.id].view == s) return slot.id;
      i = (i + 1) & mask_;
    }
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(texts_.size()); }

 private:
  static constexpr Id kEmpty = std::numeric_limits<Id>::max();
  struct Slot {
    std::uint32_t tag = 0;
    Id id = kEmpty;
  };
  struct Text {
    std::string_view view;
    std::uint64_t hash;
  };
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      std::size_t i = static_cast<std::size_t>(texts_[id].hash) & mask_;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask_;
      slots_[i] = Slot{static_cast<std::uint32_t>(texts_[id].hash >> 32), static_cast<Id>(id)};
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<Text> texts_;
};

void intern_side(Interner& in, std::span<const std::string_view> items, std::vector<Id>& out) {
  constexpr std::size_t kAhead = 16;
  std::vector<std::uint64_t> hashes(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) hashes[k] = Interner::hash(items[k]);
  out.reserve(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k + kAhead < items.size()) in.prefetch(hashes[k + kAhead]);
    out.push_back(in.intern(items[k], hashes[k]));
  }
}

}  // namespace

InternedPair intern_sequences(std::span<const std::string_view> left, std::span<const std::string_view> right) {
  InternedPair out;
  Interner in(left.size() + right.size());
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
