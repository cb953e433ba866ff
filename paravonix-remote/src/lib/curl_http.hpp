#pragma once
// The libcurl easy handle the HTTP and FTP clients share: certificates always verified, redirects never
// followed, bodies capped in the write callback.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/remote/remote_fs.hpp"

namespace paravonix::remote::detail {

// Watches one transfer against the limits: idle time since the last byte either way, the request's own
// duration, and the cancel flag. Armed on a handle, it ends the transfer through the progress callback.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TransferWatch(const RemoteLimits& limits) : limits_(limits) {}
  void arm(CURL* h);
  // Bytes arrived that the progress counters do not see (headers, control replies).
  void saw_bytes() { last_ = Clock::now(); }
  // The limit's text when the transfer ended because of one; none for every other ending.
  std::optional<std::string> verdict(CURLcode rc) const;
  static int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

 private:
  enum class Stop { none, idle, request, operation, cancel };
  const RemoteLimits& limits_;
  Clock::time_point start_ = Clock::now(), last_ = start_;
  curl_off_t seen_ = -1;
  Stop stop_ = Stop::none;
};

// One easy handle; kept for the life of one client so that its requests reuse a connection.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return h_; }
  // Back to a clean slate (the connection cache stays) with the settings every request has.
  void reset(const HttpAgentConfig& cfg, const char* protocols);

 private:
  CURL* h_;
};

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  bool has_body = false;
  bool head = false;
  std::size_t body_cap = 0;  // bytes of the answer kept; one more marks it over
};

struct HttpResponse {
  long status = 0;
  std::string body;
  bool over_cap = false;
};

// A transport failure is an error text; any status comes back as a response.
// A 3xx answer is an error too: redirects are never followed, and taking one as success would hide a failure.
RemoteResult<HttpResponse> http_send(CurlHandle& h, const HttpAgentConfig& cfg, const RemoteLimits& limits,
                                     const HttpRequest& req);
// "HTTP 404" and the first line of the answer's text, for status 400 and above.
std::string http_status_text(const HttpResponse& r);

// Adds the trust roots SSL_CERT_FILE names, when set.
void apply_ca_file(CURL* h);

struct CapSink {
  std::string* out;
  std::size_t cap;
  bool over = false;
  CURL* handle = nullptr;  // when set, the announced length is reserved up front
};
std::size_t cap_write(char* ptr, std::size_t size, std::size_t n, void* ud);

}  // namespace paravonix::remote::detail
