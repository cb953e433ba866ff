#include "paravonix/table/table_edit.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/table/table_load.hpp"
#include "paravonix/table/table_text.hpp"

namespace paravonix::table {

using core::CoreError;

namespace {

// Text the encoding cannot hold would be written as "&#N;" character references: refuse instead.
bool representable(std::string_view text, std::string_view encoding_label) {
  const core::Encoding* e = core::parse_encoding_label(encoding_label).encoding;
  if (e == &core::utf8_encoding() || e == &core::utf16le_encoding() || e == &core::utf16be_encoding()) return true;
  if (e == &core::replacement_encoding()) return true;  // written as UTF-8
  return core::decode_without_bom(*e, core::encode_html(*e, text)) == text;
}

}  // namespace

core::CoreResult<std::uint64_t> save_table_cell_edits(std::string_view path_text,
                                                      const std::optional<std::string>& delimiter, bool has_header,
                                                      const std::vector<TableCellEdit>& edits) {
  auto resolved = core::resolve_user_path(path_text);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& path = *resolved;
  if (auto v = core::validate_user_path(path); !v) return std::unexpected(v.error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return std::unexpected(CoreError::not_found(core::display_path(path)));
  if (auto ext = table_file_extension(path)) {
    if (*ext == "xlsx" || *ext == "xlsm" || *ext == "xlsb" || *ext == "xls" || *ext == "ods" || *ext == "json")
      return std::unexpected(
          CoreError::invalid_input("仅支持将编辑保存回 CSV / TSV 文本表格 (Only CSV/TSV files can be saved)"));
  }
  if (edits.empty()) return 0;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTableFileBytes)
    return std::unexpected(
        CoreError::too_large(fmt::format("{} 超过表格编辑文件大小上限 128 MB", core::display_path(path))));
  auto bytes = read_table_text_file(path, "编辑");
  if (!bytes) return std::unexpected(bytes.error());
  core::DecodedText decoded = core::decode_text_owned(std::move(*bytes), std::nullopt);
  auto delim = resolve_csv_delimiter(decoded.content, delimiter);
  if (!delim) return std::unexpected(delim.error());

  const std::uint64_t max_records = kMaxTableRows + (has_header ? 1 : 0);
  std::vector<std::vector<std::string>> records;
  CsvReader reader(decoded.content, *delim);
  std::vector<std::string> rec;
  while (reader.next(rec)) {
    if (records.size() >= max_records)
      return std::unexpected(CoreError::too_large(fmt::format("表格行数超过编辑上限 {} 行", kMaxTableRows)));
    records.push_back(std::move(rec));
    rec = {};
  }

  std::uint64_t changed = 0;
  for (const auto& e : edits) {
    if (e.rowNo == 0) return std::unexpected(CoreError::invalid_input("行号必须从 1 开始 (rowNo must be >= 1)"));
    if (e.column > kMaxEditColumn)
      return std::unexpected(CoreError::invalid_input(
          fmt::format("列索引超出上限 {} (column {} out of bounds)", kMaxEditColumn + 1, e.column)));
    const std::uint64_t idx = e.rowNo - 1 + (has_header ? 1 : 0);
    if (idx >= records.size())
      return std::unexpected(CoreError::invalid_input(
          fmt::format("行 {} 不存在，文件可能已在外部修改 (row {} not found)", e.rowNo, e.rowNo)));
    auto& r = records[idx];
    if (r.size() <= e.column) r.resize(e.column + 1);
    if (r[e.column] == e.value) continue;
    r[e.column] = e.value;
    ++changed;
  }
  if (changed == 0) return 0;

  std::string out;
  out.reserve(decoded.content.size() + 64);
  for (const auto& r : records) append_csv_record(out, r, *delim);
  if ((decoded.content.empty() || decoded.content.back() != '\n') && !out.empty() && out.back() == '\n')
    out.pop_back();
  if (!representable(out, decoded.encoding))
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "编辑内容无法以文件编码 {} 保存 (text not representable in {})", decoded.encoding, decoded.encoding)));
  std::string_view ending = "LF";
  switch (decoded.line_ending) {
    case core::LineEndingStyle::CRLF: ending = "CRLF"; break;
    case core::LineEndingStyle::CR: ending = "CR"; break;
    default: break;
  }
  auto saved = core::save_text_file(path, out, decoded.encoding, ending, decoded.has_bom);
  if (!saved) return std::unexpected(saved.error());
  return changed;
}

}  // namespace paravonix::table
