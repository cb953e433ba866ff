// FTP and explicit FTPS over libcurl: one control connection per operation (one for a whole walk), paths
// sent absolute, TLS or nothing when the profile asks for it.
#include <cstring>

#include "lib/curl_http.hpp"
#include "lib/walk_guard.hpp"
#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote {

namespace {

using detail::CapSink;
using detail::CurlHandle;

// A listing transfer larger than this is refused rather than held.
constexpr std::size_t kListingCap = 32u << 20;

// What one perform leaves behind. session_error looks at `limit` before `rc`, and detail_of joins
// `error` with `last_reply`; `over_cap` and `wire_bytes` are filled only by transfer_listing.
struct Outcome {
  CURLcode rc = CURLE_OK;
  std::string error;       // curl's description
  std::string last_reply;  // the server's last control reply
  bool over_cap = false;
  bool limit = false;  // ended by a limit or a cancel; `error` is then its text
  std::uint64_t wire_bytes = 0;  // of a listing, as the server sent them
};

// Handed to curl as header data. Both pointers lead to locals of perform, so the option is cleared
// before perform returns.
struct ReplySink {
  std::string* last_reply;
  detail::TransferWatch* watch;
};

// curl calls this for each line on the control connection. Returning anything but size * n would
// abort the transfer, so lines that are not kept still report the full count.
std::size_t keep_reply(char* ptr, std::size_t size, std::size_t n, void* ud) {
  auto& sink = *static_cast<ReplySink*>(ud);
  sink.watch->saw_bytes();
  std::string_view line(ptr, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Only lines that start like a reply code are kept, and each replaces the one before: "226 Done"
  // takes the place of "150 Opening". An indented continuation line leaves the last reply as it
  // was.
  if (line.size() >= 3 && line[0] >= '1' && line[0] <= '5') *sink.last_reply = std::string(line);
  return size * n;
}

// Each public operation joins its path to base_path, prepares a handle with setup, adds its own
// options and runs perform. Failures go through session_error first, so a lost connection or a
// refused login is not blamed on the path.
class FtpFs final : public RemoteFs {
 public:
  explicit FtpFs(FtpClient c) : c_(std::move(c)) {}

  RemoteResult<RemoteTestResult> test_connection(std::string_view folder) const override {
    CurlHandle h;
    // The test is a real listing of the folder, so it proves connecting, login and the data
    // connection together; an empty folder passes with a count of 0.
    auto entries = list_one(h, join_remote_path(c_.base_path, folder));
    if (!entries) return std::unexpected(entries.error());
    RemoteTestResult r;
    r.ok = true;
    r.protocol = c_.use_tls ? RemoteProtocol::ftps : RemoteProtocol::ftp;
    r.summary = msg::connected_summary(label(), entries->size());
    r.sampleEntries = entries->size();
    return r;
  }

  RemoteResult<std::vector<RemoteEntry>> list_dir(std::string_view folder,
                                                  std::optional<std::uint32_t> max_depth) const override {
    // The handle outlives the whole walk, so every list_one can reuse the same control connection
    // instead of logging in again per folder.
    CurlHandle h;
    std::string root = join_remote_path(c_.base_path, folder);
    return detail::walk_folders(
        detail::for_operation(c_.limits), root, max_depth, [&](const std::string& f) { return list_one(h, f); },
        [](const std::string& f) { return "/" + f; });
  }

  RemoteResult<std::string> read_file(std::string_view path) const override {
    CurlHandle h;
    std::string joined = join_remote_path(c_.base_path, path);
    std::string data;
    CapSink sink{&data, static_cast<std::size_t>(kRemoteReadCap)};
    setup(h, url_for(joined, false));
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, detail::cap_write);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
    auto o = perform(h);
    // The size text needs both the sink's flag and curl's write error; a transfer that ended for
    // another reason is reported by the branch below.
    if (sink.over) {
      if (o.rc == CURLE_WRITE_ERROR) return std::unexpected("FTP 文件体积超过 64 MB 限制 / FTP file exceeds 64 MB limit");
    }
    if (o.rc != CURLE_OK) {
      if (auto e = session_error(o)) return std::unexpected(*e);
      return std::unexpected(msg::both("FTP 下载失败 (/" + joined + "): ", "FTP download failed (/" + joined + "): ", detail_of(o)));
    }
    return data;
  }

  // Parent folders are made by commands curl sends before the upload, on the same connection. For
  // "a/b/c.txt" these are "*MKD /a" and "*MKD /a/b"; a file directly under the root has none and
  // the list stays null.
  RemoteResult<void> write_file(std::string_view path, std::string_view content) const override {
    CurlHandle h;
    std::string joined = join_remote_path(c_.base_path, path);
    setup(h, url_for(joined, false));
    curl_slist* quote = nullptr;
    if (auto split = split_path_at_last_slash(joined)) {
      std::string acc;
      // Parents must come before their children, because MKD makes one level at a time; `acc`
      // therefore grows by one segment per round.
      for (std::string_view rest = split->first; !rest.empty();) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        acc += "/" + std::string(seg);
        // "*" lets the transfer go on when the folder exists already.
        quote = curl_slist_append(quote, ("*MKD " + acc).c_str());
      }
    }
    // curl pulls the content through this reader during perform, so `rd` and the bytes behind
    // `content` must stay alive until it returns.
    Reader rd{content, 0};
    curl_easy_setopt(h.get(), CURLOPT_QUOTE, quote);
    curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
    curl_easy_setopt(h.get(), CURLOPT_READFUNCTION, read_piece);
    curl_easy_setopt(h.get(), CURLOPT_READDATA, &rd);
    curl_easy_setopt(h.get(), CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
    // libcurl before 8.9 closes a TLS 1.3 data connection with the server's ticket unread, the reset can cost
    // the server the file's tail ("426 Failure reading network stream"): uploads stay on TLS 1.2 there.
    if (c_.use_tls && curl_version_info(CURLVERSION_NOW)->version_num < 0x080900)
      curl_easy_setopt(h.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    auto o = perform(h);
    // curl keeps the list's pointer and makes no copy, so the list may be freed only after perform
    // and once the handle no longer refers to it.
    curl_easy_setopt(h.get(), CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (o.rc != CURLE_OK) {
      if (auto e = session_error(o)) return std::unexpected(*e);
      return std::unexpected(msg::both(std::string(label()) + " 上传失败 (/" + joined + "): ",
                                       std::string(label()) + " upload failed (/" + joined + "): ", detail_of(o)));
    }
    return {};
  }

  // Sent without "*", unlike the folders of write_file: a folder that exists already is reported
  // as a failure if the server refuses it. Missing parents are not made.
  RemoteResult<void> create_dir(std::string_view path) const override {
    return command("MKD", join_remote_path(c_.base_path, path));
  }

  // One command for one path; nothing here empties a folder before RMD.
  RemoteResult<void> delete_path(std::string_view path, bool is_dir) const override {
    return command(is_dir ? "RMD" : "DELE", join_remote_path(c_.base_path, path));
  }

 private:
  struct Reader {
    std::string_view data;
    std::size_t pos;
  };
  // Hands curl the next piece; 0 marks the end of the upload. With 100000 bytes and a 65536-byte
  // buffer it returns 65536, then 34464, then 0. `pos` never passes the data's size, so the
  // subtraction cannot wrap.
  static std::size_t read_piece(char* buf, std::size_t size, std::size_t n, void* ud) {
    auto& r = *static_cast<Reader*>(ud);
    std::size_t len = std::min(size * n, r.data.size() - r.pos);
    std::memcpy(buf, r.data.data() + r.pos, len);
    r.pos += len;
    return len;
  }

  std::string_view label() const { return c_.use_tls ? "FTPS" : "FTP"; }
  std::string address() const { return c_.host + ":" + std::to_string(c_.port); }

  // "ftp://host:port/%2F" + the path's segments: with NOCWD curl sends "/" + the path itself.
  std::string url_for(std::string_view joined, bool folder) const {
    // An IPv6 address needs brackets or its colons would run into the port: "::1" with port 21
    // becomes "[::1]:21". A host already in brackets is left alone.
    std::string host = c_.host.find(':') != std::string::npos && c_.host.front() != '[' ? "[" + c_.host + "]" : c_.host;
    std::string url = "ftp://" + host + ":" + std::to_string(c_.port) + "/";
    if (!joined.empty()) {
      url += "%2F";
      bool first = true;
      for (std::string_view rest = joined; !rest.empty();) {
        auto slash = rest.find('/');
        if (!first) url += "/";
        url += s3_uri_encode(rest.substr(0, slash));
        first = false;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      }
    }
    // The closing slash makes curl treat the URL as a folder to list rather than a file to fetch.
    // The root's URL ends in one already and gets no second.
    if (folder && url.back() != '/') url += "/";
    return url;
  }

  // Options shared by all operations. It resets the handle, so callers must set their own options
  // after it, never before.
  void setup(CurlHandle& h, const std::string& url) const {
    HttpAgentConfig cfg;
    h.reset(cfg, "ftp");
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, c_.username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, c_.password.c_str());
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // The watch decides about silence; this only keeps curl from giving up first with a vaguer text.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(c_.limits.idle.count() / 1000 + 5));
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keep_reply);
    if (c_.use_tls) {
      // Requires TLS on both the control and the data connection; curl fails when the server does
      // not offer it instead of going on in plain text.
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    }
  }

  // Runs the prepared transfer under the profile's limits. Call it after all other options are
  // set; it adds and removes only the options that point to its own locals.
  Outcome perform(CurlHandle& h) const {
    Outcome o;
    // A cancel that came earlier ends the operation before any connection is made; `limit` makes
    // session_error return this text unchanged.
    if (c_.limits.cancelled()) {
      o.rc = CURLE_ABORTED_BY_CALLBACK;
      o.error = msg::kCancelled;
      o.limit = true;
      return o;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    detail::TransferWatch watch(c_.limits);
    watch.arm(h.get());
    ReplySink replies{&o.last_reply, &watch};
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &replies);
    o.rc = curl_easy_perform(h.get());
    // The buffer, the reply sink and the watch die with this call while the handle may be used
    // again, so curl must not keep pointers to them or make further progress calls.
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 1L);
    // curl leaves the buffer empty when it has no detail to add; the general text for the code
    // then stands in.
    o.error = errbuf[0] ? errbuf : curl_easy_strerror(o.rc);
    // When the watch ended the transfer, its text replaces curl's, which would only speak of an
    // aborted callback or the like.
    if (auto v = watch.verdict(o.rc)) {
      o.error = std::move(*v);
      o.limit = true;
    }
    return o;
  }

  static std::string detail_of(const Outcome& o) {
    // The reply is added only when curl's text does not already hold it whole: "Access denied:
    // 530" with "530 Login incorrect" becomes "Access denied: 530 (530 Login incorrect)".
    if (o.last_reply.empty() || o.error.find(o.last_reply) != std::string::npos) return o.error;
    return o.error + " (" + o.last_reply + ")";
  }

  // The failures that belong to the session rather than the operation: connecting, TLS and login.
  std::optional<std::string> session_error(const Outcome& o) const {
    if (o.limit) return o.error;
    switch (o.rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_WEIRD_SERVER_REPLY:
        return msg::both("无法连接 " + std::string(label()) + " 服务器 (" + address() + "): ",
                         "Failed to connect to " + std::string(label()) + " server (" + address() + "): ", o.error);
      case CURLE_USE_SSL_FAILED:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        return msg::both("FTPS TLS 握手失败: ", "FTPS TLS handshake failed: ", o.error);
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CERTPROBLEM:
        return msg::both("FTPS TLS 初始化失败: ", "FTPS TLS setup failed: ", o.error);
      case CURLE_LOGIN_DENIED:
        return msg::both(std::string(label()) + " 登录失败: ", std::string(label()) + " login failed: ", detail_of(o));
      // Everything else, such as a refused command or a write error, belongs to the operation, and
      // the caller words it.
      default:
        return std::nullopt;
    }
  }

  // One transfer of a listing command; none when the server refused it.
  RemoteResult<std::string> transfer_listing(CurlHandle& h, const std::string& url, const char* cmd,
                                             Outcome& o) const {
    std::string data;
    CapSink sink{&data, kListingCap};
    setup(h, url);
    // Replaces the command curl would send for a folder URL, so MLSD and LIST can share one URL.
    curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, cmd);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, detail::cap_write);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
    // Assigning the whole outcome clears what an earlier listing command left in it.
    o = perform(h);
    o.over_cap = sink.over;
    if (o.rc != CURLE_OK) return std::unexpected(o.error);
    curl_off_t wire = 0;
    // read_listing_transfer takes the received size from this count to find the CR LF pairs: 100
    // bytes on the wire and 96 received mean 4 pairs. It stays 0 when curl gives no count.
    if (curl_easy_getinfo(h.get(), CURLINFO_SIZE_DOWNLOAD_T, &wire) == CURLE_OK && wire > 0)
      o.wire_bytes = static_cast<std::uint64_t>(wire);
    return data;
  }

  // Tries MLSD first and falls back to LIST on the same handle. Only session failures and an MLSD
  // listing that cannot be told apart end it early; a server that refuses MLSD goes on to LIST.
  RemoteResult<std::vector<RemoteEntry>> list_one(CurlHandle& h, const std::string& joined) const {
    std::string url = url_for(joined, true);
    Outcome o;
    auto mlsd = transfer_listing(h, url, "MLSD", o);
    if (!mlsd) {
      if (auto e = session_error(o)) return std::unexpected(*e);
    } else {
      auto got = read_listing_transfer(*mlsd, o.wire_bytes, true);
      if (!got) return std::unexpected(msg::both(std::string(label()) + " MLSD 失败: ",
                                                    std::string(label()) + " MLSD failed: ", got.error()));
      // An answer with no lines is an empty folder. Lines that gave no entry, such as only the
      // folder itself and its parent, are not taken as proof of that, and LIST decides.
      if (!got->entries.empty() || split_listing_lines(*mlsd).empty()) return std::move(got->entries);
    }
    auto list = transfer_listing(h, url, "LIST", o);
    if (!list) {
      if (auto e = session_error(o)) return std::unexpected(*e);
      // Past the cap curl only reports a failed write, so the real reason is given here.
      std::string why = o.over_cap ? "列表超过 32 MiB / listing exceeds 32 MiB" : detail_of(o);
      return std::unexpected(msg::both(std::string(label()) + " LIST 失败: ", std::string(label()) + " LIST failed: ", why));
    }
    auto got = read_listing_transfer(*list, o.wire_bytes, false);
    if (!got)
      return std::unexpected(msg::both(std::string(label()) + " LIST 失败: ", std::string(label()) + " LIST failed: ", got.error()));
    return std::move(got->entries);
  }

  // Sends one command, such as "MKD /a/b", as a quote after login. Without "*" a refusal ends the
  // transfer with CURLE_QUOTE_ERROR.
  RemoteResult<void> command(const char* verb, const std::string& joined) const {
    CurlHandle h;
    setup(h, url_for("", true));
    curl_slist* quote = curl_slist_append(nullptr, (std::string(verb) + " /" + joined).c_str());
    curl_easy_setopt(h.get(), CURLOPT_QUOTE, quote);
    // No body is wanted: without this curl would go on to list the root folder after the command.
    curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
    auto o = perform(h);
    curl_easy_setopt(h.get(), CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (o.rc == CURLE_OK) return {};
    if (auto e = session_error(o)) return std::unexpected(*e);
    // For a refused command the server's own reply says why, so it is shown alone, without curl's
    // general text.
    std::string why = o.rc == CURLE_QUOTE_ERROR && !o.last_reply.empty() ? o.last_reply : detail_of(o);
    return std::unexpected(
        msg::both(std::string(label()) + " " + verb + " 失败: ", std::string(label()) + " " + verb + " failed: ", why));
  }

  FtpClient c_;
};

}  // namespace

// No connection is made here; the first operation opens one, so wrong profile data shows up only
// then.
std::unique_ptr<RemoteFs> make_ftp_fs(FtpClient client) { return std::make_unique<FtpFs>(std::move(client)); }

}  // namespace paravonix::remote
