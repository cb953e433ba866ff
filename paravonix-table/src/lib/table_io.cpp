#include "paravonix/table/table_io.hpp"

#include <tbb/parallel_invoke.h>

#include <optional>

#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_load.hpp"

namespace paravonix::table {

core::CoreResult<TableCompareResult> load_and_compare_tables(const std::filesystem::path& left,
                                                             const std::filesystem::path& right,
                                                             const TableCompareOptions& o) {
  std::optional<core::CoreResult<LoadedTable>> l, r;
  tbb::parallel_invoke([&] { l.emplace(load_table_file(left, o.leftSheet, o.delimiter, o.hasHeader)); },
                       [&] { r.emplace(load_table_file(right, o.rightSheet, o.delimiter, o.hasHeader)); });
  if (!*l) return std::unexpected(l->error());
  if (!*r) return std::unexpected(r->error());
  return compare_tables(**l, **r, o);
}

}  // namespace paravonix::table
