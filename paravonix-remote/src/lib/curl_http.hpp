#pragma once
// The libcurl easy handle the HTTP and FTP clients share: certificates always verified, redirects never
// followed, bodies capped in the write callback.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/remote/remote_fs.hpp"

namespace paravonix::remote::detail {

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
RemoteResult<HttpResponse> http_send(CurlHandle& h, const HttpAgentConfig& cfg, const HttpRequest& req);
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
