#pragma once
// Both sides loaded side by side on the data-parallel pool, then compared.
#include <filesystem>

#include "paravonix/core/error.hpp"
#include "paravonix/table/table_model.hpp"

namespace paravonix::table {

core::CoreResult<TableCompareResult> load_and_compare_tables(const std::filesystem::path& left,
                                                             const std::filesystem::path& right,
                                                             const TableCompareOptions& options);

}  // namespace paravonix::table
