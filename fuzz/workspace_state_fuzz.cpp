// Two state files the workspace keeps beside the ones read at start, as found after a crash or another version:
// "audit_head.json" with the audit log it guards, and "remote_profiles.pending.json", the ids whose secrets may
// have no profile yet. The first byte picks the file.
// - audit: the head (a length-prefixed part; "@LOG@" stands for the log's path), then the log. A log that verifies intact stays intact after one more
//   entry is appended through the writer.
// - pending: the whole file. The sweep that reads it never takes the secret of a listed profile, and never
//   removes anything outside the vault.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_workspace.hpp"
#include "paravonix/app/credential_vault.hpp"
#include "paravonix/core/audit_log.hpp"
#include "remote_store/remote_store.hpp"
#include "scratch_dir.hpp"

namespace app = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;
using paravonix::fuzz::fail;

using paravonix::fuzz::put_file;

namespace {

void check_audit(const fs::path& ws, paravonix::fuzz::Input& in) {
  const fs::path head = core::audit_head_path(ws);
  const fs::path log = ws / "logs" / "audit.jsonl";
  // The head names its log by absolute path, which changes with the scratch folder: "@LOG@" stands for it.
  std::string head_text(in.take_part());
  for (std::size_t at; (at = head_text.find("@LOG@")) != std::string::npos;)
    head_text.replace(at, 5, fs::absolute(log).lexically_normal().string());
  put_file(head, head_text);
  put_file(log, in.text());
  (void)core::read_audit_head(head);
  const auto before = core::verify_audit_log(log, head);
  (void)core::list_audit_entries(log, 500);
  if (!before.intact) return;
  core::append_audit_entry_to(log, "fuzz", "success", {"a", "b"}, "", head);
  const auto after = core::verify_audit_log(log, head);
  if (!after.intact) fail("an intact audit log is broken by one more entry");
}

void check_pending(const fs::path& ws, std::string_view pending) {
  paravonix::remote::RemoteProfile keep;
  keep.id = "keep";
  keep.name = "keep";
  keep.host = "127.0.0.1";
  paravonix::remote::RemoteSecret secret;
  secret.password = "kept-secret";
  if (!app::save_remote_profile(ws, false, keep, secret)) fail("a profile could not be saved");
  const fs::path outside = ws / "outside.txt";
  put_file(outside, "x");
  put_file(ws / "remote_profiles.pending.json", pending);

  paravonix::remote::RemoteProfile other;
  other.id = "other";
  other.name = "other";
  other.host = "127.0.0.1";
  (void)app::save_remote_profile(ws, false, other, std::nullopt);
  if (app::load_remote_secret(ws, false, "keep").password != "kept-secret")
    fail("the sweep took the secret of a listed profile");
  if (!fs::exists(outside)) fail("the sweep removed a file outside the vault");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path ws = paravonix::fuzz::fresh_workspace();

  paravonix::fuzz::Input in{data, size};
  if (in.take_byte() % 2 == 0)
    check_audit(ws, in);
  else
    check_pending(ws, in.text());
  return 0;
}
