// Update manifests, release feeds, package signatures and the sign-in answers come from the network: read any
// bytes as each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "updater/package_signature.hpp"
#include "updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  namespace pa = paravonix::app;
  if (auto m = pa::read_domestic_manifest(in)) {
    (void)pa::update_result_from_manifest(*m, true, false, false);
    (void)pa::update_result_from_manifest(*m, false, true, true);
  }
  if (auto g = pa::read_github_release(in)) (void)pa::update_result_from_github_release(*g, "stable", false);
  (void)pa::read_github_release_list(in);
  auto key = pa::parse_package_public_key(in);
  if (auto sig = pa::parse_package_signature(in)) {
    // A signature that parses is checked against its own key id, over the input itself.
    pa::PackagePublicKey k = key.value_or(pa::PackagePublicKey{});
    k.keyId = sig->keyId;
    (void)pa::verify_package_signature(k, *sig, in);
  }
  (void)pa::code_from_redirect(in);
  (void)pa::callback_matches(in, "state");
  (void)pa::csrf_token_from_headers({{"set-cookie", std::string(in)}});
  auto nl = in.find('\n');
  (void)pa::compare_versions(in.substr(0, nl), nl == std::string_view::npos ? "" : in.substr(nl + 1));
  return 0;
}
