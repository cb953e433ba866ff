#pragma once
// Sequence diff: Myers (linear space, bidirectional) and Patience over interned ids or text pieces. Its work is
// bounded by counts, so its answer depends on the input alone: exact while a search stays under a cost limit,
// past it anchored on items unique to both sides, else split at the furthest-reaching diagonal. The deadline is
// only a safety net for inputs far beyond that; past it the script is still complete and follows the unique
// items found so far. Re-entrant: no shared state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::diff {

PARAVONIX_ENUM(DiffAlgorithm, myers, patience);

// A wall-clock limit. The clock can be replaced so tests can force expiry. Once expired it stays expired.
// One Deadline belongs to one computation (it is not meant to be shared between threads).
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using ClockFn = std::function<TimePoint()>;

  // Never expires.
  Deadline() = default;
  explicit Deadline(TimePoint limit, ClockFn clock = {}) : limit_(limit), clock_(std::move(clock)), bounded_(true) {}
  static Deadline after(Clock::duration budget, ClockFn clock = {}) {
    TimePoint now = clock ? clock() : Clock::now();
    return Deadline(now + budget, std::move(clock));
  }

  // Reads the clock (callers test it between units of work).
  bool expired() const {
    if (expired_) return true;
    if (!bounded_) return false;
    if (now() > limit_) expired_ = true;
    return expired_;
  }
  TimePoint now() const { return clock_ ? clock_() : Clock::now(); }
  TimePoint limit() const { return limit_; }
  bool bounded() const { return bounded_; }

 private:
  TimePoint limit_{};
  ClockFn clock_;
  bool bounded_ = false;
  mutable bool expired_ = false;
};

enum class OpKind : std::uint8_t { equal, del, insert, replace };

// One op covers left [leftPos, leftPos+leftLen) and right [rightPos, rightPos+rightLen).
// equal: leftLen == rightLen, items equal one to one. del: rightLen == 0. insert: leftLen == 0.
// replace: both lengths >= 1. A deletion next to an insertion is always one replace.
struct DiffOp {
  OpKind kind;
  std::size_t leftPos;
  std::size_t leftLen;
  std::size_t rightPos;
  std::size_t rightLen;
  friend bool operator==(const DiffOp&, const DiffOp&) = default;
};

struct SequenceDiff {
  std::vector<DiffOp> ops;  // ordered, covering both sequences exactly once
  bool approximate = false;  // the deadline cut the search short (never the cost limit); valid but coarser
};

// Items are compared by id equality.
SequenceDiff diff_sequences(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right,
                            DiffAlgorithm algorithm, const Deadline& deadline);

// Items are compared by byte equality (lines, tokens); interned internally.
SequenceDiff diff_sequences(std::span<const std::string_view> left, std::span<const std::string_view> right,
                            DiffAlgorithm algorithm, const Deadline& deadline);

// The number of lines a text is split into at '\n' (its '\n's and one more; none for an empty text).
std::size_t count_text_lines(std::string_view text);

// The lines of two texts (split at '\n', each line's other bytes kept), `leftLines` and `rightLines` of them as
// count_text_lines gives, compared by their bytes: the same answer as diff_sequences over the split lines,
// without holding the lists of lines.
SequenceDiff diff_text_lines(std::string_view left, std::size_t leftLines, std::string_view right,
                             std::size_t rightLines, DiffAlgorithm algorithm, const Deadline& deadline);

// Maps equal texts on both sides to equal ids (dense, from 0).
struct InternedPair {
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::uint32_t distinct = 0;
};
InternedPair intern_sequences(std::span<const std::string_view> left, std::span<const std::string_view> right);

}  // namespace paravonix::diff
