#pragma once
// One HTTPS exchange over libcurl for the online services: certificates verified, redirects followed by hand
// (so the count, the scheme and where credentials go stay ours), bodies capped.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace paravonix::app {

// Where the online services live: build settings, or one loopback origin that replaces them all in tests.
struct ServiceOrigins {
  std::string account;       // account service origin (the base address adds "/auth")
  std::string service;       // maker's site: manifest, product page, feedback, usage ping
  std::string releaseFeed;   // release feed API origin
  std::string repoWeb;       // code-hosting web origin
  std::string repoSlug;      // owner/name
  std::string caFile;        // extra trust anchor (tests only); empty = system store
  std::string updatePublicKey;  // the key update packages are signed with (Base64 of its minisign file)
};
const ServiceOrigins& service_origins();
// Replaces every origin by one https origin on 127.0.0.1 and trusts `ca_file` (tests and the test bridge).
void set_test_service_origin(const std::string& origin, const std::string& ca_file);
// Replaces the update packages' public key (tests and the test bridge).
void set_test_update_public_key(const std::string& key);
// Reads PARAVONIX_TEST_SERVICE_ORIGIN and PARAVONIX_TEST_CA_FILE; anything but https://127.0.0.1 is ignored.
// With such an origin, PARAVONIX_TEST_UPDATE_PUBLIC_KEY replaces the update packages' public key.
void apply_test_service_environment();

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAgent {
  std::string userAgent;
  long connectTimeoutSecs = 10;
  // No progress for this long while reading or writing ends the exchange.
  long stallTimeoutSecs = 20;
  // Whole exchange including the body; 0 = none.
  long totalTimeoutSecs = 0;
  // 0: a redirect answer is handed back; n > 0: follow, failing when the count reaches n.
  unsigned redirects = 0;
  bool allowHttp = false;
  std::size_t maxBody = 10u * 1024 * 1024;
  // Called after each received piece of the body: the bytes so far and the announced length (none when unknown).
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> onBodyProgress;
  // When set, a successful (2xx) answer's body goes here piece by piece instead of into `body`; false ends the
  // exchange with a body error. An announced length over maxBody is refused before any of the body is read.
  std::function<bool(const char* data, std::size_t len)> bodySink;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;  // names lower-cased, in the order received (last hop only)
  std::string body;
  std::uint64_t bodyBytes = 0;  // what arrived, also when it went to the agent's sink
  bool bodyTooLong = false;
  std::string bodyError;  // the body broke off or exceeded maxBody
};

// No answer at all (resolution, connection, TLS, time-out before the head, too many redirects, a scheme we
// refuse): the client's description.
std::expected<HttpResponse, std::string> http_send(const HttpAgent& agent, std::string method, std::string url,
                                                   HttpHeaders headers, std::optional<std::string> body);

// Origin ("https://host:port") of an absolute address, empty when none.
std::string url_origin(const std::string& url);

}  // namespace paravonix::app
