/*
 * Judges a path by the caller's WriteTargetRules and then writes a file there, in one call or
 * piece by piece. Judging works on the folder descriptor and entry name that detail::open_target
 * returns, and the write goes through the same pair, so both concern the same folder even if its
 * path changes meaning in between. A document is recognised by its name or by the first bytes of
 * the file already there. CheckedFileWriter is used as open, append, commit; dropping it earlier
 * abandons the temporary.
 */
#include "paravonix/core/write_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/zip.hpp"
#include "paths/atomic_write_detail.hpp"

namespace paravonix::core {
namespace {

// The leading blanks and the marker after them must fit in this one read: with 1020 blanks ahead
// of "%PDF-", four of its characters are read and nothing matches.
constexpr std::size_t kHeadBytes = 1024;
constexpr std::uint64_t kMaxPackageEntries = 100'000;

// Returns a view into the caller's buffer. One byte order mark is dropped, and before the blanks:
// a mark that follows a space stays, and the marker behind it is not found.
std::string_view after_bom_and_blanks(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

// An Office Open XML or OpenDocument package, by the names in its central directory.
std::optional<std::string> package_kind(int fd, std::uint64_t size) {
  // The archive source gets a duplicate, so the caller's descriptor stays usable for the pread
  // below and check_document still closes it.
  const int own = ::dup(fd);
  if (own < 0) return std::nullopt;
  auto zip = zip::ZipArchive::open(zip::file_source(own, size), kMaxPackageEntries);
  if (!zip) return std::nullopt;
  bool content_types = false, manifest = false, mimetype = false;
  std::optional<std::string> kind;
  for (const auto& e : zip->entries()) {
    const std::string& n = e.name;
    if (n == "[Content_Types].xml") content_types = true;
    else if (n == "META-INF/manifest.xml") manifest = true;
    else if (n == "mimetype") mimetype = true;
    else if (n == "word/document.xml") kind = "docx";
    else if (n == "ppt/presentation.xml") kind = "pptx";
  }
  // The word/ and ppt/ names count only together with [Content_Types].xml, so a plain ZIP holding
  // just word/document.xml is no package. With that entry but neither name, as in a spreadsheet,
  // the answer is "office".
  if (content_types) return kind.value_or("office");
  if (manifest || mimetype) {
    // The package's own type names the kind; any OpenDocument file is an Office document here.
    std::uint8_t head[96] = {};
    // In a package whose first entry is an uncompressed "mimetype", the type starts after a
    // 30-byte header and the 8-byte name; the longer string sought here has 47 characters and ends
    // at byte 85, inside the buffer. The search is for a substring, so a text-template type also
    // gives "odt". A failed read leaves an empty view and gives "office".
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    const std::string_view h(reinterpret_cast<const char*>(head), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (h.find("application/vnd.oasis.opendocument.text") != std::string_view::npos) return "odt";
    if (h.find("application/vnd.oasis.opendocument.presentation") != std::string_view::npos) return "odp";
    return "office";
  }
  return std::nullopt;
}

// A folder keeps failing as the move over it would (an I/O error); a FIFO, device or socket is refused by name.
CoreError not_regular(const std::filesystem::path& shown, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return CoreError::io(std::error_code(EISDIR, std::system_category()));
  return non_regular_file_error(shown, 0);
}

// A link of another user's in a shared sticky folder, named in the refusal.
CoreError foreign_link(const std::filesystem::path& link) {
  return CoreError::permission_denied(
      fmt::format("拒绝跟随共享粘滞目录中其他用户的符号链接 / Refusing to follow another user's symlink in a shared "
                  "sticky folder: {}",
                  display_path(link)));
}

// open_target's failure as the writers report it.
CoreError open_error(std::error_code ec, const std::filesystem::path& link) {
  if (ec == make_error_code(AtomicWriteError::foreignLinkInStickyFolder)) return foreign_link(link);
  return CoreError::io(ec);
}

// documentRefusal must hold a value here; the callers test it first.
CoreError refusal(const WriteTargetRules& rules) {
  return CoreError::permission_denied(std::string(*rules.documentRefusal));
}

// The document checks on the judged file, open in `dirfd` as `name`.
CoreResult<void> check_document(int dirfd, const std::string& name, std::string_view given_name,
                                const WriteTargetRules& rules, bool exists) {
  if (!rules.documentRefusal) return {};
  // The name asked for and the name open_target arrived at can differ; either one being a document
  // name is enough to refuse.
  if (is_document_name(given_name) || is_document_name(name)) return std::unexpected(refusal(rules));
  if (!exists) return {};
  // The entry may have been replaced since it was examined: O_NONBLOCK keeps a FIFO from hanging
  // the open, and O_NOFOLLOW makes a symlink fail instead of having its target judged.
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};  // nothing readable to lose by its content; the write itself reports what it meets
  auto kind = document_signature_of(fd);
  ::close(fd);
  // RTF content is refused only when rtfBySignature is set; the other kinds are refused regardless
  // of it.
  if (kind && (rules.rtfBySignature || *kind != "rtf")) return std::unexpected(refusal(rules));
  return {};
}

}  // namespace

// Needs a readable descriptor, which stays the caller's; pread leaves its offset alone. An empty,
// unreadable or non-regular file has no signature.
std::optional<std::string> document_signature_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[kHeadBytes];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  const std::string_view head(buf, static_cast<std::size_t>(n));
  // At the very start only: a text that merely mentions the marker further on is no PDF.
  if (after_bom_and_blanks(head).starts_with("%PDF-")) return "pdf";
  if (after_bom_and_blanks(head).starts_with("{\\rtf")) return "rtf";
  // The binary signatures are compared with the untrimmed head, so they must stand at byte 0.
  if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "office";
  // A ZIP signature alone settles nothing: package_kind must find the telling entry names, so an
  // ordinary archive, or an empty one (PK 05 06), yields no kind.
  if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06"))
    return package_kind(fd, static_cast<std::uint64_t>(st.st_size));
  return std::nullopt;
}

CoreResult<std::filesystem::path> check_write_target(const std::filesystem::path& target, const WriteTargetRules& rules) {
  std::filesystem::path link;
  auto t = detail::open_target(target, &link);
  if (!t) {
    if (t.error() == std::errc::no_such_file_or_directory) {
      // The folder is made by the write; only the names can be judged now.
      if (rules.documentRefusal && is_document_name(target.filename().native())) return std::unexpected(refusal(rules));
      // This is the path as given, not a resolved one. write_file_checked judges again once the
      // folder exists.
      return target;
    }
    return std::unexpected(open_error(t.error(), link));
  }
  const std::filesystem::path full = t->dir / t->name;
  if (t->exists && !S_ISREG(t->st.st_mode)) return std::unexpected(not_regular(target, t->st));
  if (auto d = check_document(t->dirfd, t->name, target.filename().native(), rules, t->exists); !d)
    return std::unexpected(d.error());
  return full;
}

namespace {

// A write that found something other than a regular file at the name says so; anything else is an I/O error.
CoreError write_error(std::error_code ec, const std::filesystem::path& shown) {
  if (ec == make_error_code(AtomicWriteError::notRegularFile)) return non_regular_file_error(shown, 0);
  return CoreError::io(ec);
}

// The target's folder made and opened, and the file there judged by the rules, before anything is written.
CoreResult<detail::TargetInDir> open_checked_target(const std::filesystem::path& target,
                                                    const WriteTargetRules& rules) {
  // The name is judged before create_directories, so a refused document name leaves no new folders
  // behind.
  if (rules.documentRefusal && is_document_name(target.filename().native())) return std::unexpected(refusal(rules));
  const std::filesystem::path given_parent = target.parent_path();
  // A bare name such as "a.txt" has an empty parent, and there is no folder to make.
  if (!given_parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(given_parent, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
  }
  std::filesystem::path link;
  auto t = detail::open_target(target, &link);
  if (!t) return std::unexpected(open_error(t.error(), link));
  if (t->exists && !S_ISREG(t->st.st_mode)) return std::unexpected(not_regular(target, t->st));
  if (auto d = check_document(t->dirfd, t->name, target.filename().native(), rules, t->exists); !d)
    return std::unexpected(d.error());
  return std::move(*t);
}

}  // namespace

CoreResult<std::filesystem::path> write_file_checked(const std::filesystem::path& target, std::string_view bytes,
                                                     const WriteTargetRules& rules) {
  auto t = open_checked_target(target, rules);
  if (!t) return std::unexpected(t.error());
  // The stat data goes along only if a file was found; null tells the writer that the name was
  // free at the check.
  if (auto ec = detail::write_in_dir(t->dirfd, t->name, t->dir, bytes, t->exists ? &t->st : nullptr)) {
    return std::unexpected(write_error(ec, target));
  }
  return t->dir / t->name;
}

// Keeps the judged folder and name from open() to commit(); target is the path as the caller gave
// it, used in error messages.
struct CheckedFileWriter::State {
  std::filesystem::path target;
  detail::TargetInDir t;
  detail::TempInDir temp;
  bool failed = false;
};

CheckedFileWriter::CheckedFileWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
CheckedFileWriter::CheckedFileWriter(CheckedFileWriter&&) noexcept = default;
// A moved-from writer has no state and skips this. Otherwise it runs after a commit or a failed
// append too, so abandon_temp must accept a temporary that is already finished or abandoned.
CheckedFileWriter::~CheckedFileWriter() {
  if (s_) detail::abandon_temp(s_->temp);
}

CoreResult<CheckedFileWriter> CheckedFileWriter::open(const std::filesystem::path& target, const WriteTargetRules& rules) {
  auto t = open_checked_target(target, rules);
  if (!t) return std::unexpected(t.error());
  // Begun after the checks and in the target's own folder, so a refused target never gets a
  // temporary.
  auto temp = detail::begin_temp(t->dirfd);
  if (!temp) return std::unexpected(CoreError::io(temp.error()));
  auto s = std::make_unique<State>(State{target, std::move(*t), std::move(*temp), false});
  return CheckedFileWriter(std::move(s));
}

// The first failure is final: the temporary is abandoned, and later calls to append or commit
// return EBADF.
CoreResult<void> CheckedFileWriter::append(std::string_view bytes) {
  if (s_->failed || !s_->temp.file.is_open())
    return std::unexpected(CoreError::io(std::error_code(EBADF, std::system_category())));
  if (auto ec = detail::append_temp(s_->temp, bytes)) {
    s_->failed = true;
    detail::abandon_temp(s_->temp);
    return std::unexpected(CoreError::io(ec));
  }
  return {};
}

CoreResult<std::filesystem::path> CheckedFileWriter::commit() {
  if (s_->failed || !s_->temp.file.is_open())
    return std::unexpected(CoreError::io(std::error_code(EBADF, std::system_category())));
  State& s = *s_;
  // Passes on the stat data taken in open(); the document checks are not repeated here, however
  // long the appends took.
  if (auto ec = detail::finish_temp(s.temp, s.t.dirfd, s.t.name, s.t.dir, s.t.exists ? &s.t.st : nullptr)) {
    s.failed = true;
    return std::unexpected(write_error(ec, s.target));
  }
  return s.t.dir / s.t.name;
}

CoreResult<void> write_file_at(int dirfd, const std::string& name, std::string_view bytes,
                               const std::filesystem::path& shown, const WriteTargetRules& rules) {
  // The name must be a single entry of dirfd: "a/b" or ".." would reach outside that folder and
  // gives EINVAL.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(CoreError::io(std::error_code(EINVAL, std::system_category())));
  struct stat st {};
  bool exists = true;
  // A symlink is examined itself, so it counts as non-regular and is refused below, unlike in the
  // path-based writers. Only ENOENT means a new file; other errors stop the write.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
    exists = false;
  }
  if (exists && !S_ISREG(st.st_mode)) return std::unexpected(not_regular(shown, st));
  if (auto d = check_document(dirfd, name, name, rules, exists); !d) return std::unexpected(d.error());
  if (auto ec = detail::write_in_dir(dirfd, name, shown.parent_path(), bytes, exists ? &st : nullptr)) {
    return std::unexpected(write_error(ec, shown));
  }
  return {};
}

// The prefix is 16 characters long, so the bare prefix is no journal name, while
// ".paravonix-undo-1" with 17 is.
bool is_undo_journal_name(std::string_view name) {
  return name.starts_with(".paravonix-undo-") && name.size() > 16;
}

}  // namespace paravonix::core
