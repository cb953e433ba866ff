#pragma once
// The one check every writer makes on the file it is about to replace, the checked atomic write that makes it on
// the very folder descriptor the write goes through, and the name of a byte patch's undo journal.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/core/error.hpp"

namespace paravonix::core {

// The refusals of a document target: a report (or another generated text) over it, and extracted text saved back.
inline constexpr std::string_view kReportDocumentTargetRefused =
    "不能将报告覆盖写入 Word / PDF / 演示文稿 / RTF 文档原文件，请使用 .html / .csv / .patch / .txt / .md / Cannot "
    "overwrite an Office, PDF, or RTF document with a report";
inline constexpr std::string_view kTextDocumentTargetRefused =
    "不能把提取出的纯文本覆盖回 Word / PDF / 演示文稿原文件，请另存为 .txt 或 .md / Cannot overwrite the original "
    "document with extracted plain text; save as .txt or .md";

struct WriteTargetRules {
  // When set, a target that is a document by the name given, by the name of the file links lead to, or by its
  // content's signature is refused with this text (PermissionDenied).
  std::optional<std::string_view> documentRefusal;
  // Whether an RTF signature counts (RTF is text: under a text name it is edited as its markup).
  bool rtfBySignature = true;
};

// "docx", "doc", "pptx", "ppt", "odt", "odp", "rtf", "pdf" (or "office" for another Office compound file or
// package) when the open regular file's first bytes say so; none otherwise. The file offset is not used.
std::optional<std::string> document_signature_of(int fd);

// The file a write to `target` would replace, links followed (it need not exist). Refused: an existing target
// that is no regular file ("不是普通文件 / Not a regular file: …", InvalidInput), a document under the rules, and
// another user's link in a world-writable sticky folder (PermissionDenied).
CoreResult<std::filesystem::path> check_write_target(const std::filesystem::path& target,
                                                     const WriteTargetRules& rules);

// check_write_target, then atomic_write_file's steps, all through the descriptor of the folder that holds the
// judged file, so a link or folder swapped in meanwhile redirects nothing; the name is judged again just before
// the move. Returns the path of the file written.
CoreResult<std::filesystem::path> write_file_checked(const std::filesystem::path& target, std::string_view bytes,
                                                     const WriteTargetRules& rules = {});

// write_file_checked for bytes that come in pieces: open() makes the same checks and the temporary beside the
// target, append() adds bytes (large stretches start on their way to the device at once), commit() makes the file
// durable and moves it into place, judging the name once more. Dropped uncommitted, the temporary goes and the
// target is untouched.
class CheckedFileWriter {
 public:
  static CoreResult<CheckedFileWriter> open(const std::filesystem::path& target, const WriteTargetRules& rules = {});
  CheckedFileWriter(CheckedFileWriter&&) noexcept;
  CheckedFileWriter& operator=(CheckedFileWriter&&) = delete;
  ~CheckedFileWriter();
  CoreResult<void> append(std::string_view bytes);
  // Returns the path of the file written; after a failure nothing is left of the temporary.
  CoreResult<std::filesystem::path> commit();

 private:
  struct State;
  explicit CheckedFileWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The same inside the open folder `dirfd`: `name` is one component and is never followed (a link there is refused
// as no regular file). `shown` names the target in messages. Missing folders are the caller's business.
CoreResult<void> write_file_at(int dirfd, const std::string& name, std::string_view bytes,
                               const std::filesystem::path& shown, const WriteTargetRules& rules = {});

// A byte patch's undo journal beside its file (".paravonix-undo-…"), which waits for the next open to roll an
// interrupted patch back. Temporary names (".paravonix-tmp-…", ".paravonix-copy-…") are no such mark: only the
// proof a temporary carries tells it from a user's file of that name (temp_file.hpp).
bool is_undo_journal_name(std::string_view name);

}  // namespace paravonix::core
