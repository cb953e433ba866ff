// Files of the workspace read back at run time, damaged or written by another version: the account session (the
// legacy file, the encrypted vault file as found, and a secret sealed in a valid vault file), the remote profiles
// with their secrets as a remote path resolves them, and the shell's batch file. The first byte picks the file; the
// rest is its content (for the profile secret: the profiles as a length-prefixed part, then the sealed secret).
// The keyring is replaced by one that takes nothing, so every secret lives in the scratch workspace's vault.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "account/account.hpp"
#include "fuzz_input.hpp"
#include "fuzz_workspace.hpp"
#include "paravonix/app/credential_vault.hpp"
#include "remote_store/remote_store.hpp"
#include "scratch_dir.hpp"
#include "shell_integration/shell_batch.hpp"

namespace app = paravonix::app;
namespace fs = std::filesystem;

using paravonix::fuzz::put_file;

namespace {

void put_sealed(const fs::path& ws, const char* service, const std::string& account, std::string_view secret) {
  auto sealed = app::encrypt_vault_v2(secret, ws);
  if (!sealed) paravonix::fuzz::fail("a secret could not be sealed");
  put_file(app::vault_file_path(ws, service, account), *sealed);
}

void check_account(const fs::path& ws) {
  auto loaded = app::load_account_session(ws, false);
  if (!loaded) return;
  (void)paravonix::core::json::to_json(app::account_public_view(loaded->account, loaded->mode));
  // A session that loaded reads back from where it was kept.
  auto again = app::load_account_session(ws, false);
  if (!again || again->account.sub != loaded->account.sub) paravonix::fuzz::fail("a loaded session does not load again");
}

void check_profiles(const fs::path& ws) {
  for (const auto& p : app::load_remote_profiles(ws, false)) {
    (void)app::load_remote_secret(ws, false, p.id);
    (void)app::resolve_remote_path(ws, false, "remote://" + p.id + "/a/../b");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path ws = paravonix::fuzz::fresh_workspace();

  paravonix::fuzz::Input in{data, size};
  const std::uint8_t pick = in.take_byte() % 6;
  switch (pick) {
    case 0:
      put_file(app::legacy_account_file_path(ws), in.text());
      check_account(ws);
      break;
    case 1:
      put_file(app::vault_file_path(ws, app::kAccountVaultService, app::kAccountVaultEntry), in.text());
      check_account(ws);
      break;
    case 2:
      put_sealed(ws, app::kAccountVaultService, app::kAccountVaultEntry, in.text());
      check_account(ws);
      break;
    case 3:
      put_file(app::remote_profiles_path(ws), in.text());
      check_profiles(ws);
      break;
    case 4: {
      put_file(app::remote_profiles_path(ws), in.take_part());
      const std::string secret(in.text());
      for (const char* id : {"p1", "rem-0123456789"}) put_sealed(ws, app::kRemoteService, id, secret);
      check_profiles(ws);
      break;
    }
    default:
      if (auto batch = app::read_shell_batch_file(in.text())) (void)batch;
      break;
  }
  return 0;
}
