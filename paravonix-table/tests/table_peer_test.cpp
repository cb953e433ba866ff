/*
 * Keyed table comparison is checked against an independent implementation: a python script diffs
 * the same data with dictionaries and prints its answer as JSON. For each seed the script must run
 * first, since the two CSV files are read from the folder it is given. Rows, unequal columns and
 * totals are then matched one by one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "paravonix/core/json.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_load.hpp"
#include "temp_dir.hpp"

using namespace paravonix::table;

namespace {

// Returns what the command printed. The exit status is dropped and a failed start gives an empty
// string, so callers must notice a failure from the output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  // Output may exceed one buffer, so it is gathered in blocks until the end.
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(TablePeer, KeyedCompareMatchesPythonDictDiff) {
  for (int seed : {1, 2, 3}) {
    TempDir d;
    const std::string script = std::string(PARAVONIX_TEST_DATA) + "/dict_diff.py";
    auto peer = paravonix::core::json::parse(run("/usr/bin/python3 '" + script + "' '" + d.dir.string() + "' " +
                                                  std::to_string(seed) + " 400"));
    // Catches a script that did not run too, as empty output is not valid JSON.
    ASSERT_TRUE(peer) << "seed " << seed;
    TableCompareOptions o;
    o.alignByHeader = true;
    o.keyColumns = {0};  // "id" leads the left header
    auto r = load_and_compare_tables(d.dir / "left.csv", d.dir / "right.csv", o);
    ASSERT_TRUE(r) << r.error().message;
    const auto& rows = (*peer)["rows"];
    // Rows are paired by index below, so both sides must list the keys in the same order as well
    // as in the same number.
    ASSERT_EQ(r->rows.size(), rows.size()) << "seed " << seed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& want = rows[i];
      const auto& got = r->rows[i];
      EXPECT_EQ(*got.keyLabel, want["key"].get<std::string>());
      EXPECT_EQ(paravonix::core::json::enum_name(got.status), want["status"].get<std::string>()) << want["key"];
      // Collected for diff rows alone; for the other statuses the list stays empty and the script
      // must report none.
      std::vector<std::string> unequal;
      if (got.status == TableRowStatus::diff)
        for (std::size_t c = 0; c < got.cells.size(); ++c)
          if (!got.cells[c].equal) unequal.push_back(r->headers[c]);
      // Cells come in header order, while the comparison needs one fixed order by name.
      std::sort(unequal.begin(), unequal.end());
      EXPECT_EQ(unequal, want["unequal"].get<std::vector<std::string>>()) << want["key"];
    }
    const auto& s = (*peer)["stats"];
    EXPECT_EQ(r->stats.sameRows, s["same"].get<std::uint64_t>());
    EXPECT_EQ(r->stats.diffRows, s["diff"].get<std::uint64_t>());
    EXPECT_EQ(r->stats.leftOnlyRows, s["leftOnly"].get<std::uint64_t>());
    EXPECT_EQ(r->stats.rightOnlyRows, s["rightOnly"].get<std::uint64_t>());
    EXPECT_EQ(r->stats.diffCells, s["diffCells"].get<std::uint64_t>());
  }
}
