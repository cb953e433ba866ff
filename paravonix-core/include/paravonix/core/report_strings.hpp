#pragma once
// The wording of every HTML report in its eleven languages, and the choice of language.
#include <string_view>

namespace paravonix::core {

// Borrowed static texts: building or copying one allocates nothing.
struct ReportStrings {
  std::string_view html_lang;
  std::string_view dir;
  std::string_view text_title;
  std::string_view same;
  std::string_view modified;
  std::string_view left_only;
  std::string_view right_only;
  std::string_view hunks;
  std::string_view folder_title;
  std::string_view left;
  std::string_view right;
  std::string_view diff_newer;
  std::string_view renamed_moved;
  std::string_view path;
  std::string_view left_size;
  std::string_view status;
  std::string_view right_size;
  std::string_view diff;
  std::string_view left_newer;
  std::string_view right_newer;
  std::string_view error;
  std::string_view table_title;
  std::string_view table_heading;
  std::string_view total_rows;
  std::string_view cells;
  std::string_view git_diff_title;
  std::string_view git_compare_title;
  std::string_view repository;
  std::string_view left_ref;
  std::string_view right_ref;
  std::string_view changed_files;
  std::string_view added;
  std::string_view deleted;
  std::string_view renamed;
  std::string_view type_changed;
  std::string_view line_changes;
  std::string_view generated;
  std::string_view commits;
  std::string_view commit_message;
  std::string_view author;
  std::string_view date;
};

// Any language tag onto one of the eleven report locales ("en-US" when nothing matches); a static text.
std::string_view normalize_locale_tag(std::string_view tag);

// Blank or "auto" reads LC_ALL, then LANG (a set but empty LC_ALL is used as it is).
std::string_view resolve_report_locale(std::string_view tag);

const ReportStrings& report_strings_for_locale(std::string_view tag);

}  // namespace paravonix::core
