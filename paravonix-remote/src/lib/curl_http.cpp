/*
 * Runs one HTTP request on a reusable libcurl handle and turns its ending into a response or an
 * error text. http_send resets the handle first, because the reset wipes options, then arms a
 * TransferWatch and starts the transfer. While it runs, the progress callback tests the limits and
 * cap_write gathers the body up to its cap. Afterwards the watch is asked first, since curl
 * reports a transfer stopped by the callback only as a general abort; the cap, curl's own result
 * and redirects follow in that order.
 */
#include "lib/curl_http.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "paravonix/remote/remote_messages.hpp"

namespace paravonix::remote::detail {

namespace {

// Not every libcurl build allows its global set-up to run from several threads at once, so the
// first handle created does it and concurrent ones wait.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHandle::CurlHandle() {
  global_init();
  // This can be null when curl fails to start; http_send checks for that before it touches the
  // handle.
  h_ = curl_easy_init();
}

CurlHandle::~CurlHandle() {
  if (h_) curl_easy_cleanup(h_);
}

void apply_ca_file(CURL* h) {
  // An unset or empty variable leaves curl's built-in choice of trust roots in place.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
}

void CurlHandle::reset(const HttpAgentConfig& cfg, const char* protocols) {
  curl_easy_reset(h_);
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, protocols);
  // Without this, curl may use SIGALRM to time out name lookups, which does not work in a program
  // with several threads.
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(cfg.connect_timeout_s));
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes curl require that the certificate names the host being contacted.
  curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!cfg.user_agent.empty()) curl_easy_setopt(h_, CURLOPT_USERAGENT, cfg.user_agent.c_str());
  // The reset at the top cleared the CA path along with the other options, so it is set anew for
  // each request.
  apply_ca_file(h_);
}

// The handle keeps a pointer to this watch, so the watch must stay at its address until the
// transfer has ended. Starting seen_ at -1 makes the first callback count as activity even at zero
// bytes.
void TransferWatch::arm(CURL* h) {
  start_ = last_ = Clock::now();
  seen_ = -1;
  stop_ = Stop::none;
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TransferWatch::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  // A backstop for a progress callback that is not reached; ours fires first and names the cause.
  auto allowed = limits_.request;
  if (limits_.deadline)
    allowed = std::min(allowed, std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                          *limits_.deadline - start_)));
  // With a 30 s request limit and 5 s left to the deadline this sets 7000 ms. A deadline already
  // passed gives 2000 rather than 0, which curl would take as no limit at all.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(allowed.count() + 2000));
}

int TransferWatch::on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& w = *static_cast<TransferWatch*>(ud);
  const auto now = Clock::now();
  if (dlnow + ulnow != w.seen_) {
    w.seen_ = dlnow + ulnow;
    w.last_ = now;
  }
  // The first match names the cause: a cancel wins over a deadline that passed at the same moment,
  // and the idle limit comes last. A non-zero return makes curl abort.
  if (w.limits_.cancelled()) w.stop_ = Stop::cancel;
  else if (w.limits_.deadline && now >= *w.limits_.deadline) w.stop_ = Stop::operation;
  else if (now - w.start_ >= w.limits_.request) w.stop_ = Stop::request;
  else if (now - w.last_ >= w.limits_.idle) w.stop_ = Stop::idle;
  return w.stop_ == Stop::none ? 0 : 1;
}

std::optional<std::string> TransferWatch::verdict(CURLcode rc) const {
  switch (stop_) {
    case Stop::cancel:
      return std::string(msg::kCancelled);
    case Stop::request:
      return msg::fill(msg::kRequestLimit, msg::seconds_text(limits_.request));
    case Stop::idle:
      return msg::fill(msg::kIdle, msg::seconds_text(limits_.idle));
    case Stop::operation:
      return msg::fill(msg::kOperationLimit, msg::seconds_text(limits_.operation));
    case Stop::none:
      break;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && limits_.past_deadline())
    return msg::fill(msg::kOperationLimit, msg::seconds_text(limits_.operation));
  // curl uses the same code when only the connection timed out. The elapsed time tells the two
  // apart, and a connect timeout falls through to curl's own text.
  if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() - start_ >= limits_.request)
    return msg::fill(msg::kRequestLimit, msg::seconds_text(limits_.request));
  return std::nullopt;
}

namespace {

std::size_t watch_header(char*, std::size_t size, std::size_t n, void* ud) {
  static_cast<TransferWatch*>(ud)->saw_bytes();
  // Any other count would make curl treat the header as a failed write and end the transfer.
  return size * n;
}

// What a redirect names, cut short and without control characters: the text comes from the server.
std::string redirect_target(CURL* c) {
  // The string belongs to the curl handle: it is copied here and must not be freed.
  char* loc = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) != CURLE_OK || !loc || !*loc) return "-";
  std::string out;
  for (const char* p = loc; *p && out.size() < 200; ++p) out += static_cast<unsigned char>(*p) < 0x20 ? '?' : *p;
  return out;
}

}  // namespace

std::size_t cap_write(char* ptr, std::size_t size, std::size_t n, void* ud) {
  auto& s = *static_cast<CapSink*>(ud);
  std::size_t len = size * n;
  // Done once, on the first chunk. The announced length is only a hint, so the reservation is
  // bounded by the cap plus one and a huge claim cannot force a huge allocation.
  if (s.handle && s.out->empty()) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
      s.out->reserve(static_cast<std::size_t>(std::min<curl_off_t>(announced, static_cast<curl_off_t>(s.cap) + 1)));
    s.handle = nullptr;
  }
  // With a cap of 10 and 8 bytes held, a chunk of 5 adds 2, sets `over` and returns 0, which curl
  // reports as a write error. A body of exactly 10 bytes is not over.
  if (s.out->size() + len > s.cap) {
    s.out->append(ptr, s.cap - s.out->size());
    s.over = true;
    return 0;
  }
  s.out->append(ptr, len);
  return len;
}

RemoteResult<HttpResponse> http_send(CurlHandle& h, const HttpAgentConfig& cfg, const RemoteLimits& limits,
                                     const HttpRequest& req) {
  CURL* c = h.get();
  if (!c) return std::unexpected("HTTP client could not start");
  // An operation that is already cancelled or out of time ends here, before anything is sent.
  if (limits.cancelled()) return std::unexpected(std::string(msg::kCancelled));
  if (limits.past_deadline()) return std::unexpected(msg::fill(msg::kOperationLimit, msg::seconds_text(limits.operation)));
  h.reset(cfg, "http,https");
  TransferWatch watch(limits);
  watch.arm(c);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, watch_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch);
  HttpResponse resp;
  CapSink sink{&resp.body, req.body_cap, false, c};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps curl from folding "/./" and "/../", so the path goes out as the caller built it.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, cap_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  // Bodies up to 64 MiB are read whole: big reads from the socket keep up with a plain download.
  if (req.body_cap > (1u << 20)) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (req.head) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.has_body) {
    // curl does not copy the body, so req.body must stay alive until the transfer ends. The size
    // is needed because a string_view has no terminating zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_slist* hdrs = nullptr;
  bool has_ct = false;
  for (const auto& [k, v] : req.headers) {
    std::string line = k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
    if (k == "Content-Type") has_ct = true;
  }
  // A name with nothing after the colon tells curl to leave out a header it would add by itself.
  // Dropping Expect avoids the pause for a "100 Continue" before larger bodies.
  hdrs = curl_slist_append(hdrs, "Expect:");
  hdrs = curl_slist_append(hdrs, "Accept:");
  if (req.has_body && !has_ct) hdrs = curl_slist_append(hdrs, "Content-Type:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  CURLcode rc = curl_easy_perform(c);
  // The handle outlives this list, so the list is detached before it is freed.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(hdrs);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  resp.over_cap = sink.over;
  if (auto v = watch.verdict(rc)) return std::unexpected(std::move(*v));
  // Going over the cap is not a failure here: the caller gets the cut body with over_cap set.
  if (rc == CURLE_WRITE_ERROR && sink.over) return resp;
  if (rc != CURLE_OK) return std::unexpected(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  if (resp.status >= 300 && resp.status < 400)
    return std::unexpected(msg::fill(msg::kRedirect, std::to_string(resp.status), redirect_target(c)));
  return resp;
}

std::string http_status_text(const HttpResponse& r) {
  std::string out = "HTTP " + std::to_string(r.status);
  std::string_view b = r.body;
  // S3 errors name themselves in <Code>, HTML pages in <title>; anything else by its first line.
  for (std::string_view tag : {"Code", "title"}) {
    auto open = b.find("<" + std::string(tag) + ">");
    auto close = b.find("</" + std::string(tag) + ">");
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      // For "<Code>NoSuchKey</Code>" open is 0 and close is 15, so this takes 9 characters from
      // position 6 and the result reads "HTTP 404: NoSuchKey".
      b = b.substr(open + tag.size() + 2, close - open - tag.size() - 2);
      break;
    }
  }
  // XML with neither tag would otherwise show only its declaration, which tells the reader
  // nothing.
  if (b.starts_with("<?xml")) b = {};
  if (auto nl = b.find_first_of("\r\n"); nl != std::string_view::npos) b = b.substr(0, nl);
  if (b.size() > 200) b = b.substr(0, 200);
  if (!b.empty()) out += ": " + std::string(b);
  return out;
}

}  // namespace paravonix::remote::detail
