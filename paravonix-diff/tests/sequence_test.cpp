#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "paravonix/diff/sequence.hpp"

using namespace paravonix::diff;

namespace {

// Checks that the ops are a complete, ordered, valid script and returns the right side rebuilt from them.
std::vector<std::uint32_t> apply_ops(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                                     const std::vector<DiffOp>& ops) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0, j = 0;
  OpKind last = OpKind::equal;
  bool first = true;
  for (const DiffOp& op : ops) {
    EXPECT_EQ(op.leftPos, i);
    EXPECT_EQ(op.rightPos, j);
    switch (op.kind) {
      case OpKind::equal:
        EXPECT_EQ(op.leftLen, op.rightLen);
        EXPECT_GT(op.leftLen, 0u);
        for (std::size_t k = 0; k < op.leftLen; ++k) {
          EXPECT_EQ(a[i + k], b[j + k]);
          out.push_back(a[i + k]);
        }
        break;
      case OpKind::del:
        EXPECT_GT(op.leftLen, 0u);
        EXPECT_EQ(op.rightLen, 0u);
        break;
      case OpKind::insert:
      case OpKind::replace:
        EXPECT_GT(op.rightLen, 0u);
        EXPECT_EQ(op.kind == OpKind::insert, op.leftLen == 0);
        for (std::size_t k = 0; k < op.rightLen; ++k) out.push_back(b[j + k]);
        break;
    }
    if (!first) {
      EXPECT_TRUE(last == OpKind::equal || op.kind == OpKind::equal) << "adjacent non-equal ops";
    }
    first = false;
    last = op.kind;
    i += op.leftLen;
    j += op.rightLen;
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  return out;
}

std::size_t edit_count(const std::vector<DiffOp>& ops) {
  std::size_t n = 0;
  for (const auto& op : ops)
    if (op.kind != OpKind::equal) n += op.leftLen + op.rightLen;
  return n;
}

// Exact LCS by dynamic programming for small inputs: the minimal edit count is n + m - 2 * lcs.
std::size_t minimal_edits(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return a.size() + b.size() - 2 * t[0][0];
}

std::vector<std::uint32_t> random_seq(std::mt19937& rng, std::size_t len, std::uint32_t alphabet) {
  std::vector<std::uint32_t> v(len);
  for (auto& x : v) x = rng() % alphabet;
  return v;
}

}  // namespace

TEST(SequenceDiff, RandomInputsAreValidAndMyersIsMinimal) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    auto a = random_seq(rng, rng() % 40, 1 + rng() % 8);
    auto b = random_seq(rng, rng() % 40, 1 + rng() % 8);
    for (auto alg : {DiffAlgorithm::myers, DiffAlgorithm::patience}) {
      auto r = diff_sequences(a, b, alg, Deadline());
      EXPECT_FALSE(r.approximate);
      EXPECT_EQ(apply_ops(a, b, r.ops), b);
      if (alg == DiffAlgorithm::myers) {
        EXPECT_EQ(edit_count(r.ops), minimal_edits(a, b)) << round;
      }
    }
  }
}

TEST(SequenceDiff, ForcedExpiryStillGivesAValidScript) {
  std::mt19937 rng(11);
  for (int round = 0; round < 100; ++round) {
    auto a = random_seq(rng, 50 + rng() % 200, 1 + rng() % 30);
    auto b = random_seq(rng, 50 + rng() % 200, 1 + rng() % 30);
    for (int budget : {0, 1, 3, 20}) {
      for (auto alg : {DiffAlgorithm::myers, DiffAlgorithm::patience}) {
        // The clock advances one second per read; the deadline allows `budget` reads.
        auto t = std::make_shared<Deadline::TimePoint>();
        Deadline::ClockFn clock = [t] { return *t += std::chrono::seconds(1); };
        Deadline dl = Deadline::after(std::chrono::seconds(budget), clock);
        auto r = diff_sequences(a, b, alg, dl);
        EXPECT_EQ(apply_ops(a, b, r.ops), b);
      }
    }
  }
}

TEST(SequenceDiff, ExpiredBeforeStartIsOneCoarseReplaceBetweenCommonEnds) {
  std::vector<std::uint32_t> a{1, 2, 3, 4, 5, 9}, b{1, 4, 3, 2, 5, 9};
  Deadline dl(Deadline::Clock::now() - std::chrono::seconds(1));
  auto r = diff_sequences(a, b, DiffAlgorithm::myers, dl);
  EXPECT_TRUE(r.approximate);
  ASSERT_EQ(r.ops.size(), 3u);
  EXPECT_EQ(r.ops[0], (DiffOp{OpKind::equal, 0, 1, 0, 1}));
  EXPECT_EQ(r.ops[1], (DiffOp{OpKind::replace, 1, 3, 1, 3}));
  EXPECT_EQ(r.ops[2], (DiffOp{OpKind::equal, 4, 2, 4, 2}));
}

TEST(SequenceDiff, EdgeShapes) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    V a, b;
    std::vector<DiffOp> ops;
  } cases[] = {
      {{}, {}, {}},
      {{}, {1, 2}, {{OpKind::insert, 0, 0, 0, 2}}},
      {{1, 2}, {}, {{OpKind::del, 0, 2, 0, 0}}},
      {{1, 2, 3}, {1, 3}, {{OpKind::equal, 0, 1, 0, 1}, {OpKind::del, 1, 1, 1, 0}, {OpKind::equal, 2, 1, 1, 1}}},
      {{1, 2, 3}, {1, 7, 8, 3},
       {{OpKind::equal, 0, 1, 0, 1}, {OpKind::replace, 1, 1, 1, 2}, {OpKind::equal, 2, 1, 3, 1}}},
      {{4000000000u, 5}, {5}, {{OpKind::del, 0, 1, 0, 0}, {OpKind::equal, 1, 1, 0, 1}}},
  };
  for (const auto& c : cases)
    for (auto alg : {DiffAlgorithm::myers, DiffAlgorithm::patience})
      EXPECT_EQ(diff_sequences(c.a, c.b, alg, Deadline()).ops, c.ops);
}

TEST(SequenceDiff, PatienceKeepsUniqueLinesTogether) {
  // Patience anchors on the unique lines, so one function's head and body stay one equal run.
  std::vector<std::string_view> a{"f() {", "x", "}", "g() {", "y", "}"};
  std::vector<std::string_view> b{"g() {", "y", "}", "f() {", "x", "}"};
  auto r = diff_sequences(a, b, DiffAlgorithm::patience, Deadline());
  std::size_t longest = 0;
  for (const auto& op : r.ops)
    if (op.kind == OpKind::equal) longest = std::max(longest, op.leftLen);
  EXPECT_GE(longest, 2u);
  EXPECT_EQ(edit_count(r.ops), 6u);
}

// Of several equally short scripts, Myers returns the one its middle-snake search finds on the whole input (GNU
// diff --minimal gives the same first two); setting aside the items found on one side only would pick another.
TEST(SequenceDiff, MyersPicksItsOwnScriptAmongEquallyShortOnes) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    V a, b;
    std::vector<DiffOp> ops;
  } cases[] = {
      {{0, 0},
       {103, 101, 0, 0, 103, 0, 103, 1},
       {{OpKind::insert, 0, 0, 0, 3}, {OpKind::equal, 0, 1, 3, 1}, {OpKind::insert, 1, 0, 4, 1},
        {OpKind::equal, 1, 1, 5, 1}, {OpKind::insert, 2, 0, 6, 2}}},
      {{1, 0},
       {101, 101, 0, 1, 0, 1, 1, 0, 0, 0, 0},
       {{OpKind::insert, 0, 0, 0, 5}, {OpKind::equal, 0, 1, 5, 1}, {OpKind::insert, 1, 0, 6, 4},
        {OpKind::equal, 1, 1, 10, 1}}},
      // Items on one side only around a common sequence: the one longest match, found without a search.
      {{5, 7, 2, 3},
       {5, 2, 8, 3},
       {{OpKind::equal, 0, 1, 0, 1}, {OpKind::del, 1, 1, 1, 0}, {OpKind::equal, 2, 1, 1, 1},
        {OpKind::insert, 3, 0, 2, 1}, {OpKind::equal, 3, 1, 3, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_sequences(c.a, c.b, DiffAlgorithm::myers, Deadline()).ops, c.ops);
}

namespace {
// A clock that advances a millisecond per read, so a search's rate is the same on every machine.
struct StepClock {
  std::shared_ptr<Deadline::TimePoint> t = std::make_shared<Deadline::TimePoint>();
  std::shared_ptr<std::size_t> reads = std::make_shared<std::size_t>(0);
  Deadline::ClockFn fn() {
    return [t = t, reads = reads] {
      ++*reads;
      return *t += std::chrono::milliseconds(1);
    };
  }
};
}  // namespace

// Pairs that share almost nothing in order: exact Myers would take far longer than the budget, so the search
// gives up at once with the answer the budget's expiry gives (the whole middle as one replace), long before it.
TEST(SequenceDiff, EarlyAnswerWhenExactCannotFinish) {
  std::mt19937 rng(11);
  const std::size_t n = 20000;
  std::vector<std::uint32_t> up(n);
  for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> reversed(up.rbegin(), up.rend());
  std::vector<std::uint32_t> shuffled = up;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // Mostly unrelated, with some common lines (braces, blank lines) and a shared first and last item.
  std::vector<std::uint32_t> a, b;
  for (std::size_t i = 0; i < n; ++i) a.push_back(i % 7 == 0 ? 1 : static_cast<std::uint32_t>(10 + i));
  for (std::size_t i = 0; i < n; ++i) b.push_back(i % 5 == 0 ? 1 : static_cast<std::uint32_t>(10 + n + i));
  a.front() = b.front() = 2;
  a.back() = b.back() = 3;
  struct Case {
    const char* what;
    const std::vector<std::uint32_t>& left;
    const std::vector<std::uint32_t>& right;
  } cases[] = {{"reversed", up, reversed}, {"shuffled", up, shuffled}, {"unrelated", a, b}};
  for (const auto& c : cases) {
    StepClock clock;
    auto r = diff_sequences(c.left, c.right, DiffAlgorithm::myers, Deadline::after(std::chrono::seconds(3), clock.fn()));
    EXPECT_TRUE(r.approximate) << c.what;
    EXPECT_EQ(apply_ops(c.left, c.right, r.ops), c.right) << c.what;
    EXPECT_LT(*clock.reads, 100u) << c.what;  // a few reads, not the 3000 the budget allows
    auto expired = diff_sequences(c.left, c.right, DiffAlgorithm::myers, Deadline(Deadline::Clock::now() - std::chrono::seconds(1)));
    EXPECT_EQ(r.ops, expired.ops) << c.what;
  }
  // Patience falls back to the same search where it finds no anchor.
  StepClock clock;
  auto p = diff_sequences(up, reversed, DiffAlgorithm::patience, Deadline::after(std::chrono::seconds(3), clock.fn()));
  EXPECT_EQ(apply_ops(up, reversed, p.ops), reversed);
}

// Searches that can finish in time are never cut short: the same pairs at a size the budget allows, and edits
// scattered through a long pair, give exactly the unbounded search's minimal script.
TEST(SequenceDiff, NoEarlyAnswerWhenExactCanFinish) {
  std::mt19937 rng(12);
  // Reversed 2000 items: a large proven distance, yet a search of a few hundred clock reads, well inside.
  std::vector<std::uint32_t> up(2000);
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> reversed(up.rbegin(), up.rend());
  std::vector<std::uint32_t> big(60000), edited;
  for (auto& v : big) v = rng() % 50;
  edited = big;
  for (int k = 0; k < 300; ++k) edited[rng() % edited.size()] = 50 + rng() % 50;
  for (int k = 0; k < 100; ++k) edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(rng() % edited.size()));
  struct Case {
    const std::vector<std::uint32_t>& left;
    const std::vector<std::uint32_t>& right;
  } cases[] = {{up, reversed}, {big, edited}};
  for (const auto& c : cases) {
    StepClock clock;
    auto r = diff_sequences(c.left, c.right, DiffAlgorithm::myers,
                            Deadline::after(std::chrono::seconds(3), clock.fn()));
    EXPECT_FALSE(r.approximate) << *clock.reads;
    EXPECT_EQ(r.ops, diff_sequences(c.left, c.right, DiffAlgorithm::myers, Deadline()).ops);
  }
}
