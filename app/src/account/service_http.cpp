/*
 * Sends HTTP requests through libcurl and returns the answer in memory or streams it to the
 * agent's sink. http_send runs send_once for each hop and decides itself whether and how a
 * redirect is followed. During a transfer, on_header and on_body fill one Exchange, which
 * send_once turns into a result. Once a complete response head has arrived the request counts as
 * answered, and later trouble is reported in bodyError. Service addresses come from one
 * process-wide slot that the test hooks can overwrite.
 */
#include "account/service_http.hpp"

#include "paravonix/app/service_origins.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/build_origins.hpp"

namespace paravonix::app {

namespace {

std::mutex g_origins_mutex;
// A function-local static is built on first use, so code running during start-up does not depend
// on the order in which globals are initialised.
ServiceOrigins& origins_slot() {
  static ServiceOrigins o{PARAVONIX_ACCOUNT_ORIGIN, PARAVONIX_SERVICE_ORIGIN, PARAVONIX_RELEASE_FEED_ORIGIN,
                          PARAVONIX_REPO_WEB_ORIGIN, PARAVONIX_REPO_SLUG, "", PARAVONIX_UPDATE_PUBLIC_KEY};
  return o;
}

// curl's global set-up must come before its handles are used; call_once lets simultaneous first
// requests wait for a single run.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, shared by both callbacks. It borrows the agent, which stays alive because
// send_once blocks until the transfer ends.
struct Exchange {
  HttpResponse resp;
  std::size_t max_body = 0;
  bool head_done = false;
  bool success_head = false;  // the last status line said 2xx
  // curl reports a refused write the same way whatever caused it; this flag lets send_once name
  // the sink as the reason.
  bool sink_failed = false;
  const HttpAgent* agent = nullptr;
};

std::optional<std::uint64_t> announced_length(const HttpHeaders& h);

// Receives one header line per call, including the status line and the blank line that ends the
// head. Returning anything but size * n makes curl abort.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after 100 Continue): forget the previous one.
    ex->resp.headers.clear();
    ex->head_done = false;
    auto sp = line.find(' ');
    // Looks at the first digit after the space: "HTTP/1.1 200 OK" has '2' at index 9 and counts as
    // success, "HTTP/2 404" does not.
    ex->success_head = sp != std::string_view::npos && line.size() > sp + 1 && line[sp + 1] == '2';
    return size * n;
  }
  if (line.empty()) {
    ex->head_done = true;
    if (ex->success_head) {
      // A body announced longer than the cap is refused before a byte of it is read.
      auto len = announced_length(ex->resp.headers);
      if (len && *len > ex->max_body) {
        ex->resp.bodyTooLong = true;
        // Aborts the transfer. Since head_done is already set, the caller still gets the status,
        // together with a bodyError.
        return 0;
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name(line.substr(0, colon));
  // Lower-casing here lets header_value and the cookie search compare names exactly.
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated headers stay separate entries, which Set-Cookie needs because its lines cannot be
  // merged.
  ex->resp.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  // With a sink, only a successful answer may be large: a redirect's or an error's body is never kept whole.
  const std::size_t cap = ex->agent && ex->agent->bodySink && !ex->success_head ? std::min<std::size_t>(ex->max_body, 1u << 20)
                                                                               : ex->max_body;
  // Checked before the chunk is stored, so the cap is not passed even briefly: with a cap of 100
  // and 80 bytes held, a chunk of 30 is refused whole. This also catches bodies that announced no
  // length.
  if (ex->resp.bodyBytes + len > cap) {
    ex->resp.bodyTooLong = true;
    return 0;  // ends the transfer
  }
  // Bytes given to the sink are not kept in body as well, so a large download does not fill
  // memory.
  if (ex->agent && ex->agent->bodySink && ex->success_head) {
    if (!ex->agent->bodySink(data, len)) {
      ex->sink_failed = true;
      return 0;
    }
  } else {
    ex->resp.body.append(data, len);
  }
  // Counts sunk and stored bytes alike, because body.size() stays 0 when a sink is used.
  ex->resp.bodyBytes += len;
  if (ex->agent && ex->agent->onBodyProgress) ex->agent->onBodyProgress(ex->resp.bodyBytes, announced_length(ex->resp.headers));
  return len;
}

// Names must be given in lower case. The first match wins, and a missing header looks the same as
// an empty one.
std::string header_value(const HttpHeaders& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return {};
}

std::optional<std::uint64_t> announced_length(const HttpHeaders& h) {
  const std::string v = header_value(h, "content-length");
  // Nineteen digits always fit in 64 bits, while twenty might not and would make stoull throw
  // inside a curl callback. Signs, spaces and lists such as "12, 12" are rejected as well.
  if (v.empty() || v.size() > 19 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(v);
}

// Callers write request headers in their own case, so these names cannot be compared exactly.
// Names of different length are unequal.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<std::string> out;
  // Setting a second address on the same handle resolves it against the first: from path /a/b, the
  // location "c" gives /a/c. An absolute location replaces the base, and its scheme is left for
  // http_send to check.
  if (curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(h, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(h, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = s;
    curl_free(s);
  }
  curl_url_cleanup(h);
  return out;
}

// When answered is false only error has meaning; when it is true the response holds even if its
// status is an error.
struct OneResult {
  bool answered = false;
  std::string error;
  HttpResponse resp;
};

OneResult send_once(const HttpAgent& agent, const std::string& method, const std::string& url,
                    const HttpHeaders& headers, const std::optional<std::string>& body) {
  OneResult out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), &curl_easy_cleanup);
  if (!c) {
    out.error = "could not start the HTTP client";
    return out;
  }
  Exchange ex;
  ex.max_body = agent.maxBody;
  ex.agent = &agent;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, agent.allowHttp ? "http,https" : "https");
  // Redirects are left to http_send, which checks the target's scheme and removes credentials on a
  // change of origin.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Loopback requests go direct even when the environment names a proxy, which could not reach
  // this machine's own address.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  {
    std::lock_guard l(g_origins_mutex);
    if (!origins_slot().caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, origins_slot().caFile.c_str());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, agent.connectTimeoutSecs);
  // Gives up when less than one byte per second arrives for stallTimeoutSecs, so a slow but moving
  // download may take as long as it needs.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, agent.stallTimeoutSecs);
  if (agent.totalTimeoutSecs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, agent.totalTimeoutSecs);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body must outlive the transfer; the caller's
    // string does. The explicit size below lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // An empty value removes the Expect header curl may add to larger posts, avoiding a wait for 100
  // Continue.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(h);
  // curl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(list);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0 && ex.head_done) {
    out.answered = true;
    out.resp = std::move(ex.resp);
    out.resp.status = static_cast<std::uint16_t>(status);
    if (rc != CURLE_OK) {
      // Drops the partial body so nobody parses a truncated answer. Status and headers are kept.
      out.resp.body.clear();
      out.resp.bodyError = out.resp.bodyTooLong ? "the answer is longer than the limit"
                           : ex.sink_failed   ? "the answer could not be stored"
                                              : (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
    }
    return out;
  }
  out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  return out;
}

}  // namespace

const ServiceOrigins& service_origins() { return origins_slot(); }

// One origin stands in for all four addresses; the update key has its own setter.
void set_test_service_origin(const std::string& origin, const std::string& ca_file) {
  std::lock_guard l(g_origins_mutex);
  auto& o = origins_slot();
  o.account = o.service = o.releaseFeed = o.repoWeb = origin;
  o.caFile = ca_file;
}

void set_test_update_public_key(const std::string& key) {
  std::lock_guard l(g_origins_mutex);
  origins_slot().updatePublicKey = key;
}

void apply_test_service_environment() {
  const char* origin = std::getenv("PARAVONIX_TEST_SERVICE_ORIGIN");
  if (!origin || !std::string_view(origin).starts_with("https://127.0.0.1:")) return;
  // Trailing slashes are cut because paths beginning with "/" are appended to the origin.
  std::string o = origin;
  while (o.ends_with("/")) o.pop_back();
  const char* ca = std::getenv("PARAVONIX_TEST_CA_FILE");
  set_test_service_origin(o, ca ? ca : "");
  // The key is read only after the origin was accepted, and an empty value leaves the built-in key
  // in place.
  if (const char* key = std::getenv("PARAVONIX_TEST_UPDATE_PUBLIC_KEY"); key && *key) set_test_update_public_key(key);
}

std::string url_origin(const std::string& url) {
  CURLU* h = curl_url();
  if (!h) return {};
  std::string out;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(h, CURLUPART_HOST, &host, 0);
    // Fills in the scheme's standard port, so an https address with :443 and one without a port
    // give the same origin.
    curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) out = std::string(scheme) + "://" + host + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(h);
  return out;
}

// Takes its arguments by value because each hop may rewrite the address, method, headers and body.
// An HTTP error status is still a returned response, not an error string.
std::expected<HttpResponse, std::string> http_send(const HttpAgent& agent, std::string method, std::string url,
                                                   HttpHeaders headers, std::optional<std::string> body) {
  global_init();
  unsigned followed = 0;
  for (;;) {
    auto one = send_once(agent, method, url, headers, body);
    if (!one.answered) return std::unexpected(one.error);
    auto& r = one.resp;
    std::string location = header_value(r.headers, "location");
    // A redirect status without a Location, such as a plain 304, is returned as the final answer.
    if (agent.redirects == 0 || r.status < 300 || r.status > 398 || location.empty()) return std::move(r);
    // The count is raised before the comparison: with a limit of 3, two redirects are followed and
    // the third is an error.
    if (++followed >= agent.redirects) return std::unexpected(std::string("too many redirects"));
    auto next = resolve(url, location);
    if (!next) return std::unexpected("invalid redirect address: " + location);
    bool https = next->starts_with("https://");
    if (!https && !(agent.allowHttp && next->starts_with("http://")))
      return std::unexpected("refused a redirect to a non-https address");
    // The origin includes the port, so another port on the same host also loses the credentials.
    // Once removed, they do not return on later hops.
    if (url_origin(*next) != url_origin(url)) {
      // Credentials stay with the host they were meant for.
      std::erase_if(headers, [](const auto& kv) { return same_name(kv.first, "authorization") || same_name(kv.first, "cookie"); });
    }
    // A post answered with 301, 302 or 303 continues as a GET without its body; 307 and 308 repeat
    // the method and body unchanged.
    if (r.status == 303 || ((r.status == 301 || r.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      std::erase_if(headers, [](const auto& kv) { return same_name(kv.first, "content-type"); });
    }
    // Done last, since resolving and comparing above need the old address; the next relative
    // Location is resolved against this one.
    url = std::move(*next);
  }
}

}  // namespace paravonix::app
