// One bucket below a base path as a folder tree: ListObjectsV2 pages, GET, PUT and DELETE, each signed.
#include <chrono>
#include <ctime>
#include <set>

#include "lib/curl_http.hpp"
#include "lib/walk_guard.hpp"
#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote {

namespace {

using detail::CurlHandle;
using detail::HttpRequest;
using detail::HttpResponse;

constexpr std::size_t kListBodyCap = 10u << 20;
// A listing without a delimiter has an object on every page it continues; new tokens with nothing behind them
// would go on for ever.
constexpr int kEmptyPagesCap = 100;

std::string amz_now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Why a key below the listed folder (`rest`, the folder's prefix taken off; a folder marker keeps its one
// trailing "/") cannot be read back as the path it lists as: every segment must name something inside, and two
// keys may not list as one path (a leading, doubled or "\" slash would be folded away).
std::optional<NameRefusal> key_refusal(std::string_view rest) {
  if (rest.ends_with('/')) rest.remove_suffix(1);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view seg = rest.substr(start, end - start);
    if (seg.empty()) return NameRefusal{"含空段", "an empty segment"};
    if (seg == "." || seg == "..") return NameRefusal{"含 . 或 .. 段", "a . or .. segment"};
    if (seg.size() > kRemoteNameMax) return NameRefusal{"超过 255 字节", "longer than 255 bytes"};
    if (seg.find('\\') != std::string_view::npos) return NameRefusal{"含 \\", "contains \\"};
    start = end + 1;
  }
  return std::nullopt;
}

class S3Fs final : public RemoteFs {
 public:
  explicit S3Fs(S3Client c) : c_(std::move(c)), h_(std::make_shared<CurlHandle>()) {}

  RemoteResult<RemoteTestResult> test_connection(std::string_view folder) const override {
    auto page = list_page(prefix_of(folder), std::nullopt, 20);
    if (!page) return std::unexpected(page.error());
    RemoteTestResult r;
    r.protocol = RemoteProtocol::s3;
    r.summary = msg::s3_connected_summary(c_.bucket, page->objects.size());
    r.sampleEntries = page->objects.size();
    return r;
  }

  RemoteResult<std::vector<RemoteEntry>> list_dir(std::string_view folder,
                                                  std::optional<std::uint32_t> max_depth) const override {
    detail::OperationScope op(deadline_, c_.limits.operation);
    auto prefix = prefix_of(folder);
    std::vector<RemoteEntry> out;
    std::set<std::string> folders;
    std::optional<std::string> token;
    // A token seen before would list the same pages again, for ever; digests keep the set small.
    std::set<std::string> seen_tokens;
    int empty_pages = 0;
    // Refused keys go in last, under shown names that no listed path has.
    std::vector<RemoteEntry> refused;
    // A key listed twice, or a file key that is also a folder on the way to others, lists as one path that
    // cannot tell which it means: an error entry, as the other protocols give it.
    auto finish = [&] {
      for (auto& e : refused) out.push_back(std::move(e));
      detail::mark_refusals(out);
      return std::move(out);
    };
    do {
      if (c_.limits.cancelled()) return std::unexpected(std::string(msg::kCancelled));
      if (detail::with_deadline(c_.limits, deadline_).past_deadline())
        return std::unexpected(msg::fill(msg::kOperationLimit, msg::seconds_text(c_.limits.operation)));
      auto page = list_page(prefix, token, 1000);
      if (!page) return std::unexpected(page.error());
      for (const auto& o : page->objects) {
        std::string_view rest = o.key;
        // A key outside the folder asked for, or one that climbs with "..", is a refused entry, never a child.
        if (prefix && !rest.starts_with(*prefix)) {
          refused.push_back(refused_entry(o.key, {"不在所列文件夹内", "outside the listed folder"}));
          if (out.size() + refused.size() >= kRemoteListCap) return finish();
          continue;
        }
        if (prefix) rest.remove_prefix(prefix->size());
        if (rest.empty()) continue;  // the folder's own marker
        if (auto why = key_refusal(rest)) {
          // Below the depth asked for it is not listed, as a usable key there is not.
          const auto levels = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1 - rest.ends_with('/');
          if (max_depth && levels > static_cast<std::size_t>(*max_depth) + 1) continue;
          refused.push_back(refused_entry(rest, *why));
          if (out.size() + refused.size() >= kRemoteListCap) return finish();
          continue;
        }
        bool marker = rest.ends_with('/');
        std::string norm = normalize_remote_path(rest);
        if (norm.empty()) continue;
        std::vector<std::string_view> segs;
        for (std::string_view r = norm; !r.empty();) {
          auto slash = r.find('/');
          segs.push_back(r.substr(0, slash));
          r = slash == std::string_view::npos ? std::string_view{} : r.substr(slash + 1);
        }
        std::size_t n = segs.size();
        // An object too deep to list still shows the folders on its way down to the depth asked for.
        bool too_deep = max_depth && n > static_cast<std::size_t>(*max_depth) + 1;
        std::size_t upto = too_deep ? static_cast<std::size_t>(*max_depth) + 1 : marker ? n : n - 1;
        std::string path;
        for (std::size_t i = 0; i < upto; ++i) {
          path += (i ? "/" : "") + std::string(segs[i]);
          if (folders.insert(path).second) out.push_back({path, 0, o.last_modified, true});
        }
        if (!marker && !too_deep) out.push_back({norm, o.size, o.last_modified, false});
        if (out.size() + refused.size() >= kRemoteListCap) return finish();
      }
      if (c_.limits.on_listed) c_.limits.on_listed(out.size());
      token = page->next_token;
      if (token && !seen_tokens.insert(sha256_bytes(*token)).second)
        return std::unexpected(std::string(msg::kTokenRepeated));
      empty_pages = page->objects.empty() ? empty_pages + 1 : 0;
      if (token && empty_pages >= kEmptyPagesCap)
        return std::unexpected(msg::fill(msg::kEmptyPages, std::to_string(kEmptyPagesCap)));
    } while (token);
    return finish();
  }

  RemoteResult<std::string> read_file(std::string_view path) const override {
    std::string key = join_remote_path(c_.base_path, path);
    auto resp = send("GET", key, {}, "", false, kRemoteReadCap);
    if (!resp) return std::unexpected(get_failed(key, resp.error()));
    if (resp->over_cap) return std::unexpected("S3 对象体积超过 64 MB 限制 / S3 object exceeds 64 MB limit");
    if (resp->status >= 400) return std::unexpected(get_failed(key, detail::http_status_text(*resp)));
    return std::move(resp->body);
  }

  RemoteResult<void> write_file(std::string_view path, std::string_view content) const override {
    std::string key = join_remote_path(c_.base_path, path);
    if (auto e = put(key, content, true)) return std::unexpected(msg::both("S3 PutObject 失败 (" + key + "): ", "S3 PutObject failed (" + key + "): ", *e));
    return {};
  }

  RemoteResult<void> create_dir(std::string_view path) const override {
    std::string key = join_remote_path(c_.base_path, path) + "/";
    if (auto e = put(key, "", false)) return std::unexpected(
          msg::both("S3 创建目录占位对象失败 (" + key + "): ", "S3 failed to create the folder marker object (" + key + "): ", *e));
    return {};
  }

  RemoteResult<void> delete_path(std::string_view path, bool is_dir) const override {
    std::string key = join_remote_path(c_.base_path, path);
    if (is_dir) return delete_folder(key);
    auto head = head_of(key);
    if (!head) return fail_delete(key, head.error());
    if (head->status >= 400) return fail_delete(key, detail::http_status_text(*head));
    return delete_key(key, key);
  }

  // Only a HEAD that says the key does not exist sends the delete on to the folder of that name: any other
  // failure (403 for a key that may be deleted but not read) would otherwise delete a folder marker that is
  // not there and report the object gone while it stays.
  RemoteResult<void> delete_any_kind(std::string_view path) const override {
    std::string key = join_remote_path(c_.base_path, path);
    auto head = head_of(key);
    if (!head) return fail_delete(key, head.error());
    if (head->status == 404) return delete_folder(key, detail::http_status_text(*head));
    if (head->status >= 400) return fail_delete(key, detail::http_status_text(*head));
    return delete_key(key, key);
  }

 private:
  static std::unexpected<std::string> fail_delete(const std::string& key, const std::string& why) {
    return std::unexpected(msg::both("S3 DeleteObject 失败 (" + key + "): ", "S3 DeleteObject failed (" + key + "): ", why));
  }

  static std::string get_failed(const std::string& key, const std::string& why) {
    return msg::both("S3 GetObject 失败 (" + key + "): ", "S3 GetObject failed (" + key + "): ", why);
  }

  RemoteResult<HttpResponse> head_of(const std::string& key) const { return send("HEAD", key, {}, "", false, 0); }

  RemoteResult<void> delete_key(const std::string& key, const std::string& named) const {
    auto resp = send("DELETE", key, {}, "", false, 1 << 16);
    if (!resp) return fail_delete(named, resp.error());
    if (resp->status >= 400) return fail_delete(named, detail::http_status_text(*resp));
    return {};
  }

  // A folder is its marker; anything else below it stays, so the delete refuses rather than pretend.
  // `missing`, when given, is the answer for a folder that has neither marker nor content.
  RemoteResult<void> delete_folder(const std::string& key, std::optional<std::string> missing = std::nullopt) const {
    std::string marker = key + "/";
    auto page = list_page(marker, std::nullopt, 2);
    if (!page) return fail_delete(key, page.error());
    bool has_marker = false;
    for (const auto& o : page->objects) {
      if (o.key != marker) return fail_delete(key, "目录不为空 / Folder is not empty");
      has_marker = true;
    }
    if (!has_marker && missing) return fail_delete(key, *missing);
    return delete_key(marker, key);
  }

  std::optional<std::string> prefix_of(std::string_view folder) const {
    std::string key = join_remote_path(c_.base_path, folder);
    if (key.empty()) return std::nullopt;
    return key + "/";
  }

  RemoteResult<HttpResponse> send(std::string_view method, const std::optional<std::string>& key,
                                  const QueryPairs& query, std::string_view payload, bool octet,
                                  std::size_t cap) const {
    auto signed_req = s3_sign_request(c_, method, key, query, payload, amz_now());
    HttpRequest req;
    req.method = signed_req.method;
    req.url = std::move(signed_req.url);
    req.headers = std::move(signed_req.headers);
    if (octet) req.headers.emplace_back("Content-Type", "application/octet-stream");
    req.head = method == "HEAD";
    req.has_body = method == "PUT";
    req.body = payload;
    req.body_cap = cap;
    const RemoteLimits limits = detail::with_deadline(c_.limits, deadline_);
    return detail::http_send(*h_, c_.agent, limits, req);
  }

  std::optional<std::string> put(const std::string& key, std::string_view content, bool octet) const {
    auto resp = send("PUT", key, {}, content, octet, 1 << 16);
    if (!resp) return resp.error();
    if (resp->status >= 400) return detail::http_status_text(*resp);
    return std::nullopt;
  }

  RemoteResult<S3ListPage> list_page(const std::optional<std::string>& prefix, const std::optional<std::string>& token,
                                     int max_keys) const {
    QueryPairs q{{"list-type", "2"}, {"max-keys", std::to_string(max_keys)}};
    if (prefix) q.emplace_back("prefix", *prefix);
    if (token) q.emplace_back("continuation-token", *token);
    auto resp = send("GET", std::nullopt, q, "", false, kListBodyCap);
    if (!resp) return std::unexpected(msg::both("S3 ListObjectsV2 失败: ", "S3 ListObjectsV2 failed: ", resp.error()));
    if (resp->over_cap) return std::unexpected("读取 S3 响应失败: 响应超过 10 MiB / Failed to read the S3 answer: it exceeds 10 MiB");
    if (resp->status >= 400)
      return std::unexpected(msg::both("S3 ListObjectsV2 失败: ", "S3 ListObjectsV2 failed: ", detail::http_status_text(*resp)));
    auto page = parse_s3_list_page(resp->body);
    if (!page) return std::unexpected(msg::both("解析 S3 XML 响应失败: ", "Failed to parse the S3 XML answer: ", page.error()));
    return page;
  }

  S3Client c_;
  std::shared_ptr<CurlHandle> h_;
  // The operation under way (one at a time: the handle is not shared between threads).
  mutable std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

std::unique_ptr<RemoteFs> make_s3_fs(S3Client client) { return std::make_unique<S3Fs>(std::move(client)); }

}  // namespace paravonix::remote
