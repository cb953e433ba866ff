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

// The clock is read only every so many units of work, so a small input is answered exactly even when the deadline
// has already passed; a large one past its deadline still aligns on the lines unique to both sides.
TEST(SequenceDiff, PastTheDeadlineTheAnswerStillFollowsUniqueLines) {
  std::vector<std::uint32_t> a{1, 2, 3, 4, 5, 9}, b{1, 4, 3, 2, 5, 9};
  auto small = diff_sequences(a, b, DiffAlgorithm::myers, Deadline(Deadline::Clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(small.approximate);
  EXPECT_EQ(edit_count(small.ops), minimal_edits(a, b));

  std::mt19937 rng(5);
  std::vector<std::uint32_t> left, right;
  for (std::uint32_t i = 0; i < 40000; ++i) left.push_back(i % 3 ? 1000000 + i : i % 11);  // unique, and repeats
  for (std::uint32_t v : left)
    if (rng() % 10) right.push_back(rng() % 20 ? v : 2000000 + static_cast<std::uint32_t>(rng() % 1000));
  for (auto alg : {DiffAlgorithm::myers, DiffAlgorithm::patience}) {
    auto r = diff_sequences(left, right, alg, Deadline(Deadline::Clock::now() - std::chrono::seconds(1)));
    EXPECT_TRUE(r.approximate);
    EXPECT_EQ(apply_ops(left, right, r.ops), right);
    std::size_t same = 0;
    for (const auto& op : r.ops)
      if (op.kind == OpKind::equal) same += op.leftLen;
    // Most of the 40,000 lines survive unchanged; a positional answer would pair almost none of them.
    EXPECT_GT(same, 20000u);
  }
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

TEST(SequenceDiff, ItemsOnOneSideOnlyAroundACommonSequence) {
  std::vector<std::uint32_t> a{5, 7, 2, 3}, b{5, 2, 8, 3};
  EXPECT_EQ(diff_sequences(a, b, DiffAlgorithm::myers, Deadline()).ops,
            (std::vector<DiffOp>{{OpKind::equal, 0, 1, 0, 1}, {OpKind::del, 1, 1, 1, 0}, {OpKind::equal, 2, 1, 1, 1},
                                 {OpKind::insert, 3, 0, 2, 1}, {OpKind::equal, 3, 1, 3, 1}}));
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

// Pairs that share almost nothing in order cost exact Myers far too much; the cost limit answers them by counts
// alone: not approximate, a handful of clock reads, and the same script whatever the clock says. On permutations
// the unique-line anchors are the longest common subsequence, so the answer is even minimal.
TEST(SequenceDiff, CostLimitAnswersHardPairsWithoutTheClock) {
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
  // Repeated items in a new order: no unique anchors, so the furthest-reaching diagonal decides.
  std::vector<std::uint32_t> c, d;
  for (std::size_t i = 0; i < n; ++i) c.push_back(static_cast<std::uint32_t>(rng() % 40));
  for (std::size_t i = 0; i < n; ++i) d.push_back(static_cast<std::uint32_t>(rng() % 40));
  auto lis = [](const std::vector<std::uint32_t>& v) {
    std::vector<std::uint32_t> piles;
    for (auto x : v) {
      auto it = std::lower_bound(piles.begin(), piles.end(), x);
      if (it == piles.end()) piles.push_back(x);
      else *it = x;
    }
    return piles.size();
  };
  struct Case {
    const char* what;
    const std::vector<std::uint32_t>& left;
    const std::vector<std::uint32_t>& right;
    std::size_t minimal;  // 0: not known
  } cases[] = {{"reversed", up, reversed, 2 * n - 2},
               {"shuffled", up, shuffled, 2 * n - 2 * lis(shuffled)},
               {"unrelated", a, b, 0},
               {"repeats", c, d, 0}};
  for (const auto& c : cases) {
    for (auto alg : {DiffAlgorithm::myers, DiffAlgorithm::patience}) {
      StepClock clock;
      auto r = diff_sequences(c.left, c.right, alg, Deadline::after(std::chrono::seconds(3), clock.fn()));
      EXPECT_FALSE(r.approximate) << c.what;
      EXPECT_EQ(apply_ops(c.left, c.right, r.ops), c.right) << c.what;
      EXPECT_LT(*clock.reads, 2000u) << c.what;
      EXPECT_EQ(r.ops, diff_sequences(c.left, c.right, alg, Deadline()).ops) << c.what;
      if (c.minimal) {
        EXPECT_EQ(edit_count(r.ops), c.minimal) << c.what;
      }
    }
  }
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
