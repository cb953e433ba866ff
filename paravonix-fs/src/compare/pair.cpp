/*
 * Decides whether the two sides of a folder entry hold the same file under the chosen criteria
 * and, when they differ, which side is newer. compare_file_pair picks the method, and the helpers
 * below it use sizes and digests already stored in the entries before they read content. Local
 * files are mostly read in chunks, while archive entries are read whole through read_side_bytes. A
 * failed read travels up as a CoreResult and ends as an error verdict, or as false or unknown in
 * the helpers that have no error channel. State is kept between calls only in thread-locals.
 */
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "compare/file_read.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

using core::CoreError;
using core::CoreResult;

namespace {

// The real path of a local entry (its own bytes, also when the name is not UTF-8).
const char* open_path(const SideEntry& e) { return e.readPath.empty() ? e.fullPath.c_str() : e.readPath.c_str(); }

// Turns seconds into milliseconds. Zero and negative values give 0 and huge ones stick at the
// maximum, so the result is never negative and callers can negate it without overflow.
std::int64_t sat_mul_1000(std::int64_t secs) {
  if (secs <= 0) return 0;
  if (secs > std::numeric_limits<std::int64_t>::max() / 1000) return std::numeric_limits<std::int64_t>::max();
  return secs * 1000;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // With b negative, a - b can only overflow upwards, otherwise only downwards. The sign of b
  // therefore picks the limit, and the comparison with the tolerance still comes out on the right
  // side.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Names the newer side of a pair that its callers have already found to differ, so it never
// answers same. With a tolerance of 2 s, t is 2000: a difference of 2001 ms gives leftNewer, while
// 2000 ms gives plain diff.
FolderEntryStatus time_verdict(const SideEntry& l, const SideEntry& r, const FolderCompareOptions& o) {
  const std::int64_t t = sat_mul_1000(o.timestampToleranceSecs);
  const std::int64_t d = sat_sub(l.modifiedMs, r.modifiedMs);
  if (d > t) return FolderEntryStatus::leftNewer;
  if (d < -t) return FolderEntryStatus::rightNewer;
  return FolderEntryStatus::diff;
}

FilePairVerdict verdict(FolderEntryStatus s, std::string detail) { return {s, std::move(detail)}; }
FilePairVerdict same(std::optional<std::string> detail = std::nullopt) {
  return {FolderEntryStatus::same, std::move(detail)};
}
FilePairVerdict error_of(const CoreError& e) { return {FolderEntryStatus::error, core::display_core_error(e)}; }

// Owns the OpenSSL context and frees it on each way out of file_sha256, including the early
// returns after a failed read. finish() closes the digest, so it comes once, after the last
// update().
struct ShaCtx {
  ShaCtx() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~ShaCtx() { EVP_MD_CTX_free(ctx); }
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  Sha256Digest finish() {
    Sha256Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, d.data(), &len);
    return d;
  }
  EVP_MD_CTX* ctx;
};

// Passes a local file to feed piece by piece, so memory use stays at one chunk whatever the file
// size. The pointer is good only during the call, since the next read overwrites the buffer. An
// empty file never reaches feed, and a failed read can come after some pieces were already fed, so
// the caller must drop its partial result.
template <typename Feed>
CoreResult<void> stream_file(const SideEntry& e, Feed&& feed) {
  auto fd = detail::open_regular(open_path(e));
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<char[]> buf(new char[COMPARE_CHUNK_BYTES]);
  for (;;) {
    auto n = detail::fill(fd->get(), buf.get(), COMPARE_CHUNK_BYTES);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    feed(buf.get(), *n);
    if (*n < COMPARE_CHUNK_BYTES) return {};  // fill() met the end
  }
}

// Gives the name by which the document type is judged: the relative path, else the entry part of a
// virtual archive path, else the full path. The view may point into the entry or into the
// thread-local, which the next call on this thread can overwrite.
std::string_view doc_name(const SideEntry& e) {
  if (!e.relPath.empty()) return e.relPath;
  if (auto split = core::split_archive_virtual_path(e.fullPath)) {
    // The entry part lives in the returned pair; keep the name stable through a thread-local.
    thread_local std::string entry;
    entry = split->second;
    return entry;
  }
  return e.fullPath;
}

core::ByteView bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Callers here read only the hunk count, so the inline detail within lines is switched off and the
// user's other rules are kept.
diff::TextDiffOptions rules_without_inline(const FolderCompareOptions& o) {
  diff::TextDiffOptions t = o.textRules;
  t.computeInline = false;
  return t;
}

// Used when the rules cannot be applied, because a file is over the size limit or is known to be
// binary; only equal bytes count as same then.
FilePairVerdict binary_fallback(const SideEntry& l, const SideEntry& r, const FolderCompareOptions& o) {
  auto eq = files_equal_binary(l, r);
  if (!eq) return error_of(eq.error());
  if (*eq) return same();
  return verdict(time_verdict(l, r, o), "二进制不同 / Binary content differs");
}

// Compares by document body or by text under the user's rules, going from cheap to costly: stored
// digests, one hash, whole bytes, then a diff. Equal bytes return same with no detail, while files
// that match only by the rules carry a detail text, so the two outcomes can be told apart.
FilePairVerdict rules_based(const SideEntry& l, const SideEntry& r, const FolderCompareOptions& o) {
  // Copied into strings at once, because the second doc_name call may overwrite the text behind
  // the first view.
  const std::string ln(doc_name(l));
  const std::string rn(doc_name(r));
  const bool small = l.size <= RULES_MAX_FILE_BYTES && r.size <= RULES_MAX_FILE_BYTES;
  const bool stored_equal = l.size == r.size && l.sha256 && r.sha256 && *l.sha256 == *r.sha256;
  const bool as_document = small && core::is_document_name(ln) && core::is_document_name(rn);
  // An unknown verdict passes as text here, as for an archive entry with no stored flag. The bytes
  // are sniffed again once they have been read.
  const bool as_text = !as_document && small && is_binary_file(l) != BinaryVerdict::binary &&
                       is_binary_file(r) != BinaryVerdict::binary;
  if (!as_document && !as_text) return binary_fallback(l, r, o);
  if (stored_equal) return same();
  // An archive entry's digest from its listing against a file's: equal bytes are told without reading the entry.
  if (l.size == r.size && l.sha256.has_value() != r.sha256.has_value() && !(l.sha256 ? r : l).isArchiveEntry) {
    auto d = file_sha256(l.sha256 ? r : l);
    // A failed hash is not reported here; control falls through to the reads below, which return
    // their own error.
    if (d && *d == *(l.sha256 ? l.sha256 : r.sha256)) return same();
  }
  auto lb = read_side_bytes(l);
  auto rb = read_side_bytes(r);
  if (!lb) return error_of(lb.error());
  if (!rb) return error_of(rb.error());
  if (*lb == *rb) return same();
  if (as_document) {
    const core::DocumentExtractOptions xo{std::nullopt, 15, true};
    auto lt = core::extract_document_text(ln, bytes_of(*lb), xo);
    auto rt = core::extract_document_text(rn, bytes_of(*rb), xo);
    // The bytes are already known to differ, so when either side yields no text there is nothing
    // left to excuse the difference.
    if (!lt || !*lt || !rt || !*rt) return verdict(time_verdict(l, r, o), "二进制不同 / Binary content differs");
    const auto d = diff::diff_texts((**lt).text, (**rt).text, rules_without_inline(o));
    if (d.stats.totalHunks > 0)
      return verdict(time_verdict(l, r, o), fmt::format("{0} 处文档正文差异 / {0} document body diff(s)", d.stats.totalHunks));
    return same("文档正文按规则一致 / Document body matches by rules");
  }
  if (sniff_binary(*lb) || sniff_binary(*rb)) return verdict(time_verdict(l, r, o), "二进制不同 / Binary content differs");
  const bool fold = o.textRules.ignoreLineEndings;
  auto lt = fold ? core::decode_text(*lb, std::nullopt) : core::detect_and_decode_text(*lb, std::nullopt);
  auto rt = fold ? core::decode_text(*rb, std::nullopt) : core::detect_and_decode_text(*rb, std::nullopt);
  const auto d = diff::diff_texts(lt.content, rt.content, rules_without_inline(o));
  if (d.stats.totalHunks > 0) return verdict(time_verdict(l, r, o), fmt::format("{0} 处文本差异 / {0} text diff(s)", d.stats.totalHunks));
  return same("按规则一致 / Matches by rules");
}

}  // namespace

// Guesses from the first BINARY_SNIFF_BYTES whether content is binary. One zero byte decides at
// once; otherwise the share of control characters does. Empty content counts as text.
bool sniff_binary(std::string_view prefix) {
  if (prefix.empty()) return false;
  // A UTF-16 byte order mark is checked first, because plain Latin text in UTF-16 is full of zero
  // bytes and would be taken for binary below.
  if (prefix.size() >= 2 && ((prefix[0] == '\xFF' && prefix[1] == '\xFE') || (prefix[0] == '\xFE' && prefix[1] == '\xFF')))
    return false;
  const std::size_t n = std::min(prefix.size(), BINARY_SNIFF_BYTES);
  std::size_t ctrl = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (b == 0) return true;
    // Tab, the line breaks and the others from 0x09 to 0x0D, and escape (0x1B), are not counted,
    // as they occur in ordinary text and terminal logs.
    if ((b >= 0x01 && b <= 0x08) || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) ++ctrl;
  }
  // The division drops the fraction, so the share must reach 16 percent: of 1000 bytes, 159
  // control characters give 15 and pass as text, 160 give 16 and mean binary.
  return ctrl * 100 / n > 15;
}

FilePairVerdict compare_file_pair(const SideEntry& l, const SideEntry& r, const FolderCompareOptions& o) {
  switch (o.criteria) {
    case CompareCriteria::timestampSize: {
      const std::int64_t t = sat_mul_1000(o.timestampToleranceSecs);
      const std::int64_t d = sat_sub(l.modifiedMs, r.modifiedMs);
      const bool same_size = l.size == r.size;
      // Both ends of the tolerance count as equal: with 2 s, differences from -2000 to 2000 ms are
      // the same time.
      if (same_size && d <= t && d >= -t) return same();
      if (d > t) return verdict(FolderEntryStatus::leftNewer, same_size ? "左侧较新 / Left newer" : "大小不同 · 左侧较新 / Size differs · left newer");
      if (d < -t) return verdict(FolderEntryStatus::rightNewer, same_size ? "右侧较新 / Right newer" : "大小不同 · 右侧较新 / Size differs · right newer");
      // Only a pair within the tolerance but of unequal size gets here.
      return verdict(FolderEntryStatus::diff, "文件大小不同 / File size differs");
    }
    case CompareCriteria::binary: {
      auto eq = files_equal_binary(l, r);
      if (!eq) return error_of(eq.error());
      if (*eq) return same();
      return verdict(time_verdict(l, r, o), "二进制内容不同 / Binary content differs");
    }
    case CompareCriteria::crc32: {
      // Different sizes already prove different content, so neither file is read.
      if (l.size != r.size) return verdict(time_verdict(l, r, o), "大小/CRC 不同 / Size or CRC differs");
      auto a = file_crc32(l);
      auto b = file_crc32(r);
      if (!a) return error_of(a.error());
      if (!b) return error_of(b.error());
      if (*a == *b) return same("CRC:" + detail::hex_upper32(*a));
      return verdict(time_verdict(l, r, o),
                     "CRC " + detail::hex_upper32(*a) + " \xE2\x89\xA0 " + detail::hex_upper32(*b));
    }
    case CompareCriteria::sha256: {
      if (l.size != r.size) return verdict(time_verdict(l, r, o), "大小/SHA-256 不同 / Size or SHA-256 differs");
      auto a = file_sha256(l);
      auto b = file_sha256(r);
      if (!a) return error_of(a.error());
      if (!b) return error_of(b.error());
      if (*a == *b) return same();
      return verdict(time_verdict(l, r, o), "SHA-256 不同 / SHA-256 differs");
    }
    case CompareCriteria::rulesBased: return rules_based(l, r, o);
  }
  return same();
}

// Tells whether two sides hold equal bytes, taking the cheapest proof first: size, CRC, a result
// stored while listing, digests, and the content itself last. An error means that the question
// could not be answered, not that the files differ.
CoreResult<bool> files_equal_binary(const SideEntry& l, const SideEntry& r) {
  if (l.size != r.size) return false;
  // A CRC can only prove a difference here. Equal CRCs may belong to different content, so they
  // let the comparison go on.
  if (l.crc32 && r.crc32 && *l.crc32 != *r.crc32) return false;
  // Decided while the tar side was listed against this folder.
  if (l.isArchiveEntry != r.isArchiveEntry) {
    const SideEntry& a = l.isArchiveEntry ? l : r;
    if (a.peerEqual) return *a.peerEqual;
  }
  // With one digest stored, hashing the other side is enough and the side that has it is not read.
  // The block for r below mirrors this.
  if (l.sha256) {
    if (r.sha256) return *l.sha256 == *r.sha256;
    auto d = file_sha256(r);
    if (!d) return std::unexpected(d.error());
    return *l.sha256 == *d;
  }
  if (r.sha256) {
    auto d = file_sha256(l);
    if (!d) return std::unexpected(d.error());
    return *r.sha256 == *d;
  }
  // No digest is stored on either side at this point. As one of them lies in an archive, both are
  // loaded whole and compared in memory.
  if (l.isArchiveEntry || r.isArchiveEntry) {
    auto a = read_side_bytes(l);
    if (!a) return std::unexpected(a.error());
    auto b = read_side_bytes(r);
    if (!b) return std::unexpected(b.error());
    return *a == *b;
  }
  auto fa = detail::open_regular(open_path(l));
  if (!fa) return std::unexpected(fa.error());
  auto fb = detail::open_regular(open_path(r));
  if (!fb) return std::unexpected(fb.error());
  // One buffer per pool thread: a fresh 128 KiB block per pair costs a mapping and its page faults.
  thread_local std::unique_ptr<char[]> buf(new char[2 * COMPARE_CHUNK_BYTES]);
  char* a = buf.get();
  char* b = a + COMPARE_CHUNK_BYTES;
  for (;;) {
    auto na = detail::fill(fa->get(), a, COMPARE_CHUNK_BYTES);
    if (!na) return std::unexpected(na.error());
    auto nb = detail::fill(fb->get(), b, COMPARE_CHUNK_BYTES);
    if (!nb) return std::unexpected(nb.error());
    // The lengths are compared first because memcmp may look only at bytes that both reads filled.
    // If the size is an exact multiple of the chunk, the last round reads 0 and 0 bytes, matches,
    // and ends as true below.
    if (*na != *nb || std::memcmp(a, b, *na) != 0) return false;
    // A short chunk means fill() already met the end of both files.
    if (*na < COMPARE_CHUNK_BYTES) return true;
  }
}

// Loads one side whole into memory. The size limit below is enforced here for local files; archive
// entries return before it with whatever core::read_archive_entry gives.
CoreResult<std::string> read_side_bytes(const SideEntry& e) {
  if (e.isArchiveEntry) return core::read_archive_entry(std::filesystem::path(e.sourcePath), e.relPath);
  auto fd = detail::open_regular(open_path(e));
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  // The listed size is only a hint for the first allocation and is clipped. The loop reads what
  // the file holds now, even if it has grown or shrunk since the listing.
  out.reserve(static_cast<std::size_t>(std::min(e.size, SIDE_READ_INITIAL_BYTES)));
  // One byte more than the limit is allowed in, so a file of exactly the limit passes, while a
  // larger one shows itself without being read to its end.
  constexpr std::size_t cap = SIDE_READ_MAX_BYTES + 1;
  char chunk[COMPARE_CHUNK_BYTES];
  while (out.size() < cap) {
    auto n = detail::fill(fd->get(), chunk, std::min(sizeof chunk, cap - out.size()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(chunk, *n);
  }
  if (out.size() > SIDE_READ_MAX_BYTES)
    return std::unexpected(CoreError::too_large(fmt::format("{0} 超过单文件读取上限 ({1} MB) / {0} exceeds the {1} MB single-file read limit", e.fullPath, 128)));
  return out;
}

// Returns the CRC stored in the entry if there is one, so repeated calls read nothing. Otherwise
// it is computed over the whole content, and a local file is streamed chunk by chunk.
CoreResult<std::uint32_t> file_crc32(const SideEntry& e) {
  if (e.crc32) return *e.crc32;
  if (e.isArchiveEntry) {
    auto b = read_side_bytes(e);
    if (!b) return std::unexpected(b.error());
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(b->data()), b->size()));
  }
  uLong crc = crc32_z(0, nullptr, 0);
  auto r = stream_file(e, [&](const char* p, std::size_t n) { crc = crc32_z(crc, reinterpret_cast<const Bytef*>(p), n); });
  if (!r) return std::unexpected(r.error());
  return static_cast<std::uint32_t>(crc);
}

// Works like file_crc32, with a stored digest returned before any context is used. The result is
// not written back to the entry, so a second call without a stored digest reads the content again.
CoreResult<Sha256Digest> file_sha256(const SideEntry& e) {
  if (e.sha256) return *e.sha256;
  ShaCtx sha;
  if (e.isArchiveEntry) {
    auto b = read_side_bytes(e);
    if (!b) return std::unexpected(b.error());
    sha.update(b->data(), b->size());
    return sha.finish();
  }
  auto r = stream_file(e, [&](const char* p, std::size_t n) { sha.update(p, n); });
  if (!r) return std::unexpected(r.error());
  return sha.finish();
}

// Answers from the flag in the entry, else from the first bytes of a local file. Archive entries
// without a flag and files that cannot be read give unknown, so the caller must decide what that
// means.
BinaryVerdict is_binary_file(const SideEntry& e) {
  if (e.binary) return *e.binary ? BinaryVerdict::binary : BinaryVerdict::text;
  if (e.isArchiveEntry) return BinaryVerdict::unknown;
  auto fd = detail::open_regular(open_path(e));
  if (!fd) return BinaryVerdict::unknown;
  char buf[BINARY_SNIFF_BYTES];
  ssize_t n;
  // A signal can interrupt the read before any data arrives; that is retried, not taken as a
  // failure.
  do n = ::read(fd->get(), buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n < 0) return BinaryVerdict::unknown;
  return sniff_binary(std::string_view(buf, static_cast<std::size_t>(n))) ? BinaryVerdict::binary : BinaryVerdict::text;
}

// Tells whether an entry can be handled as plain text. Directories, documents and files over the
// rules limit are refused before anything is opened, and a file that cannot be read is refused
// too. Unlike is_binary_file, this reads an archive entry when it has no flag.
bool is_text_candidate(const SideEntry& e) {
  if (e.size > RULES_MAX_FILE_BYTES || e.isDir) return false;
  if (core::is_document_name(e.fullPath)) return false;
  if (e.size == 0) return true;
  if (e.binary) return !*e.binary;
  if (e.isArchiveEntry) {
    auto b = read_side_bytes(e);
    return b && !sniff_binary(*b);
  }
  auto fd = detail::open_regular(open_path(e));
  if (!fd) return false;
  char buf[BINARY_SNIFF_BYTES];
  ssize_t n;
  do n = ::read(fd->get(), buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  return !core::looks_binary(std::string_view(buf, static_cast<std::size_t>(n)));
}

// Gives a plain yes or no, with errors counted as not equal. Under rulesBased, files that match by
// the rules are equal; under the other criteria, timestampSize included, the bytes decide.
bool side_files_equal(const SideEntry& l, const SideEntry& r, const FolderCompareOptions& o) {
  if (o.criteria == CompareCriteria::rulesBased) return compare_file_pair(l, r, o).status == FolderEntryStatus::same;
  if (l.size != r.size) return false;
  auto eq = files_equal_binary(l, r);
  return eq && *eq;
}

// Writes two digits per byte, high half first: 0xAF becomes "af". The 32 bytes fill the 64 places
// exactly.
std::string hex_lower(const Sha256Digest& d) {
  static const char* k = "0123456789abcdef";
  std::string s(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    s[2 * i] = k[d[i] >> 4];
    s[2 * i + 1] = k[d[i] & 15];
  }
  return s;
}

}  // namespace paravonix::fs
