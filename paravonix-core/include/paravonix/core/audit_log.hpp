#pragma once
// The hash-chained audit log of operations that change or remove the user's files: one compact JSON entry per
// line, each carrying the SHA-256 of its own content and its predecessor's hash.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::core {

struct AuditLogEntry {
  std::uint64_t seq = 0;
  std::string timestamp;
  std::string osUser;
  std::string action;
  std::string outcome;
  std::vector<std::string> targets;
  std::string detail;
  std::string prevHash;
  std::string entryHash;
};
PARAVONIX_RECORD(AuditLogEntry, PV_FIELD(seq, json::req), PV_FIELD(timestamp, json::req),
                 PV_FIELD(osUser, json::req), PV_FIELD(action, json::req), PV_FIELD(outcome, json::req),
                 PV_FIELD(targets, json::req), PV_FIELD(detail, json::req), PV_FIELD(prevHash, json::req),
                 PV_FIELD(entryHash, json::req));

struct AuditVerifyReport {
  std::string path;
  std::uint64_t totalEntries = 0;
  bool intact = true;
  std::optional<std::uint64_t> brokenAtSeq;
};
PARAVONIX_RECORD(AuditVerifyReport, PV_FIELD(path, json::def), PV_FIELD(totalEntries, json::def | json::usize),
                 PV_FIELD(intact, json::def), PV_FIELD(brokenAtSeq, json::def | json::usize));

// The chain's newest link, kept where the log is not (the workspace's state), so that a log cut short or
// removed no longer matches it. `log` names the file it belongs to.
struct AuditHead {
  std::string log;
  std::uint64_t seq = 0;
  std::string entryHash;
};
PARAVONIX_RECORD(AuditHead, PV_FIELD(log, json::req), PV_FIELD(seq, json::req), PV_FIELD(entryHash, json::req));

inline constexpr std::uint64_t kAuditRotateBytes = 16ull * 1024 * 1024;
inline constexpr std::string_view kAuditGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The policy's auditLogPath (a file when its last component has an extension, else a folder holding
// "audit.jsonl"), or "logs/audit.jsonl" in the workspace.
std::filesystem::path audit_log_path(const std::filesystem::path& workspace,
                                     const std::optional<std::string>& policyAuditLogPath);

// "audit_head.json" in the workspace.
std::filesystem::path audit_head_path(const std::filesystem::path& workspace);
std::optional<AuditHead> read_audit_head(const std::filesystem::path& head);

// SHA-256 over "seq|timestamp|osUser|action|outcome|" + each target followed by 0x1F + "|detail|prevHash".
std::string compute_audit_entry_hash(const AuditLogEntry& entry);

// One line as an entry: an object with all nine keys, none twice; none otherwise.
std::optional<AuditLogEntry> parse_audit_line(std::string_view line);

// The entry of the last non-blank line; none when the file cannot be read or that line is no entry.
std::optional<AuditLogEntry> read_last_audit_entry(const std::filesystem::path& file);

// The account name of the effective user, else USERNAME, else USER, else "unknown".
std::string audit_os_user();

// Appends one entry to `file` (no decision whether to record is made here). Serialised within the process and
// across processes; rotates at 16 MiB into a name that never replaces an earlier generation; continues the chain
// from the last readable entry, so a torn last line does not start a second chain in the same file. The file is
// 0600, folders it creates 0700. With `head`, the new entry's seq and hash are written there after the line.
// Failures end the append silently.
void append_audit_entry_to(const std::filesystem::path& file, std::string_view action, std::string_view outcome,
                           const std::vector<std::string>& targets, std::string_view detail,
                           const std::optional<std::filesystem::path>& head = std::nullopt);

// The newest `limit` entries (absent: 100; 0 gives 1; at most 500), newest first; unreadable lines skipped.
std::vector<AuditLogEntry> list_audit_entries(const std::filesystem::path& file, std::optional<std::uint64_t> limit);

// With `head` (for this file), a log that no longer holds the head's entry, cut short or removed, is not intact:
// `brokenAtSeq` is then the first seq missing, or the head's seq when that entry's hash differs.
AuditVerifyReport verify_audit_log(const std::filesystem::path& file,
                                   const std::optional<std::filesystem::path>& head = std::nullopt);

}  // namespace paravonix::core
