/*
 * Loads the two tables of a comparison in parallel and hands them to the compare step, or ends
 * with the error of a side that failed to load.
 */
#include "paravonix/table/table_io.hpp"

#include <tbb/parallel_invoke.h>

#include <optional>

#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_load.hpp"

namespace paravonix::table {

core::CoreResult<std::pair<LoadedTable, LoadedTable>> load_table_pair(const std::filesystem::path& left,
                                                                      const std::filesystem::path& right,
                                                                      const TableCompareOptions& o) {
  // Each task emplaces into its own optional, so the two need no lock. parallel_invoke returns
  // after both have finished, which makes the dereferences below valid.
  std::optional<core::CoreResult<LoadedTable>> l, r;
  tbb::parallel_invoke([&] { l.emplace(load_table_file(left, o.leftSheet, o.delimiter, o.hasHeader)); },
                       [&] { r.emplace(load_table_file(right, o.rightSheet, o.delimiter, o.hasHeader)); });
  // When both sides fail, the left error is the one reported, whichever task ended first.
  if (!*l) return std::unexpected(l->error());
  if (!*r) return std::unexpected(r->error());
  return std::pair<LoadedTable, LoadedTable>(std::move(**l), std::move(**r));
}

core::CoreResult<TableCompareResult> load_and_compare_tables(const std::filesystem::path& left,
                                                             const std::filesystem::path& right,
                                                             const TableCompareOptions& o) {
  auto tables = load_table_pair(left, right, o);
  if (!tables) return std::unexpected(tables.error());
  return compare_tables(tables->first, tables->second, o);
}

}  // namespace paravonix::table
