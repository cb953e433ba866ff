#pragma once
// Both sides loaded side by side on the data-parallel pool, then compared.
#include <filesystem>
#include <utility>

#include "paravonix/core/error.hpp"
#include "paravonix/table/table_model.hpp"

namespace paravonix::table {

// The two loads of a comparison (the left error first when both fail), for callers that look at the tables
// before comparing them.
core::CoreResult<std::pair<LoadedTable, LoadedTable>> load_table_pair(const std::filesystem::path& left,
                                                                      const std::filesystem::path& right,
                                                                      const TableCompareOptions& options);

core::CoreResult<TableCompareResult> load_and_compare_tables(const std::filesystem::path& left,
                                                             const std::filesystem::path& right,
                                                             const TableCompareOptions& options);

}  // namespace paravonix::table
