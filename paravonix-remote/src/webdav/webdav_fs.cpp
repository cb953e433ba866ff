// WebDAV: PROPFIND of depth 1 per folder, GET, PUT, MKCOL and DELETE, all with the client's authorization.
#include <algorithm>
#include <charconv>

#include "lib/curl_http.hpp"
#include "lib/walk_guard.hpp"
#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote {

const std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\">\n"
    "  <d:prop>\n"
    "    <d:resourcetype/>\n"
    "    <d:getcontentlength/>\n"
    "    <d:getlastmodified/>\n"
    "  </d:prop>\n"
    "</d:propfind>";

std::string href_path(std::string_view href) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!href.empty() && ws(href.front())) href.remove_prefix(1);
  while (!href.empty() && ws(href.back())) href.remove_suffix(1);
  std::string_view rest = href;
  bool scheme = false;
  for (std::string_view p : {"http://", "https://"})
    if (rest.starts_with(p)) {
      rest.remove_prefix(p.size());
      scheme = true;
    }
  if (scheme) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "/";
    rest = rest.substr(slash);
  }
  return std::string(rest.substr(0, rest.find('?')));
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  // The bytes themselves, UTF-8 or not: a member is named by them.
  return bytes;
}

std::string webdav_url(const WebDavClient& c, std::string_view path, bool collection) {
  std::string joined = join_remote_path(c.base_path, path);
  std::string url = c.base_url;
  for (std::string_view rest = joined; !rest.empty();) {
    auto slash = rest.find('/');
    url += "/" + s3_uri_encode(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  if (collection && !url.ends_with('/')) url += "/";
  return url;
}

namespace {

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string href_origin(std::string_view href) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!href.empty() && ws(href.front())) href.remove_prefix(1);
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  for (std::string_view scheme : {"http://", "https://"}) {
    if (lower(href.substr(0, scheme.size())) != scheme) continue;
    std::string_view authority = href.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string out = std::string(scheme) + lower(authority);
    // The default port is the same origin written out.
    const std::string_view port = scheme == "http://" ? ":80" : ":443";
    if (out.ends_with(port)) out.resize(out.size() - port.size());
    return out;
  }
  return {};
}

RemoteResult<std::vector<RemoteEntry>> parse_propfind(std::string_view xml, std::string_view own_path,
                                                      std::string_view own_origin) {
  std::vector<RemoteEntry> out;
  // The folder's own segments and prefix, the same for every member.
  const std::string own_prefix = std::string(own_path) + "/";
  std::size_t own_segments = 0;
  for (std::string_view r = own_path; !r.empty();) {
    const auto slash = r.find('/');
    if (slash != 0) ++own_segments;
    r = slash == std::string_view::npos ? std::string_view{} : r.substr(slash + 1);
  }
  bool in_member = false, collection = false;
  std::string current, href;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  XmlHandler h;
  h.start = [&](std::string_view n) {
    if (n == "response") {
      in_member = true;
      collection = false;
      href.clear();
      size = 0;
      mtime = 0;
      current.clear();
      return;
    }
    if (!in_member) return;
    current = n;
    if (n == "collection") collection = true;
  };
  h.end = [&](std::string_view n) {
    if (n == "response" && in_member) {
      in_member = false;
      std::string decoded = percent_decode(href_path(href));
      std::string bare = strip_slashes(decoded);
      if (bare.empty() || bare == own_path) return;
      // Only a member directly inside the folder asked for, on its own server, is a child: another host, another
      // folder, or a path that climbs with ".." is a refused entry.
      const std::string origin = href_origin(href);
      if (!origin.empty() && origin != own_origin) {
        out.push_back(refused_entry(decoded, {"在另一台服务器上", "on another server"}));
        return;
      }
      if (!bare.starts_with(own_prefix)) {
        out.push_back(refused_entry(decoded, {"不在所列文件夹内", "outside the listed folder"}));
        return;
      }
      // The href's own segments below the folder, each decoded apart, so an escaped "/" stays inside its name.
      std::vector<std::string> tail;
      const std::string raw = strip_slashes(href_path(href));
      std::size_t seen = 0;
      for (std::string_view r = raw; !r.empty();) {
        const auto slash = r.find('/');
        const std::string_view seg = r.substr(0, slash);
        if (!seg.empty() && ++seen > own_segments) tail.push_back(percent_decode(seg));
        r = slash == std::string_view::npos ? std::string_view{} : r.substr(slash + 1);
      }
      if (tail.empty()) return;
      // The folder itself and its parent, spelt out.
      if (tail.size() == 1 && (tail[0] == "." || tail[0] == "..")) return;
      if (std::any_of(tail.begin(), tail.end(), [](const std::string& t) { return t == "." || t == ".."; })) {
        out.push_back(refused_entry(std::string_view(bare).substr(own_path.size() + 1), {"含 . 或 .. 段", "a . or .. segment"}));
        return;
      }
      // A member further down (a server that answers deeper than asked) is listed from its own folder.
      if (tail.size() > 1) return;
      // The decoded segment as it stands: a name trimmed of its blanks would be another file's.
      std::string_view name = tail[0];
      if (auto why = listed_name_refusal(name)) {
        out.push_back(refused_entry(name, *why));
        return;
      }
      out.push_back({std::string(name), size, mtime, collection || decoded.ends_with('/')});
      return;
    }
    current.clear();
  };
  h.text = [&](std::string_view t) {
    if (!in_member) return;
    if (current == "href") {
      href += t;
    } else if (current == "getcontentlength") {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc() && p == t.data() + t.size()) size = v;
    } else if (current == "getlastmodified") {
      if (auto ms = parse_rfc2822_ms(t)) mtime = *ms;
      else if (auto ms3 = parse_rfc3339_ms(t)) mtime = *ms3;
    }
  };
  if (auto r = read_xml_events(xml, true, h); !r) return std::unexpected(msg::both("解析 WebDAV XML 失败: ", "Failed to parse the WebDAV XML: ", r.error()));
  return out;
}

namespace {

using detail::CurlHandle;
using detail::HttpRequest;
using detail::HttpResponse;

constexpr std::size_t kPropfindCap = 10u << 20;

class WebDavFs final : public RemoteFs {
 public:
  explicit WebDavFs(WebDavClient c) : c_(std::move(c)), h_(std::make_shared<CurlHandle>()) {}

  RemoteResult<RemoteTestResult> test_connection(std::string_view folder) const override {
    auto entries = propfind(normalize_remote_path(folder));
    if (!entries) return std::unexpected(entries.error());
    RemoteTestResult r;
    r.protocol = RemoteProtocol::webdav;
    r.summary = msg::connected_summary("WebDAV", entries->size());
    r.sampleEntries = entries->size();
    return r;
  }

  RemoteResult<std::vector<RemoteEntry>> list_dir(std::string_view folder,
                                                  std::optional<std::uint32_t> max_depth) const override {
    detail::OperationScope op(deadline_, c_.limits.operation);
    return detail::walk_folders(
        detail::with_deadline(c_.limits, deadline_), normalize_remote_path(folder), max_depth, [&](const std::string& f) { return propfind(f); },
        [](const std::string& f) { return "/" + f; });
  }

  RemoteResult<std::string> read_file(std::string_view path) const override {
    std::string url = webdav_url(c_, path, false);
    auto resp = send("GET", url, {}, "", false, kRemoteReadCap);
    if (!resp) return std::unexpected(msg::both("WebDAV 下载失败 (" + url + "): ", "WebDAV download failed (" + url + "): ", resp.error()));
    if (resp->over_cap) return std::unexpected("远程文件体积超过 64 MB 限制 / Remote file exceeds 64 MB limit");
    if (resp->status >= 400) return std::unexpected(msg::both("WebDAV 下载失败 (" + url + "): ", "WebDAV download failed (" + url + "): ", detail::http_status_text(*resp)));
    return std::move(resp->body);
  }

  RemoteResult<void> write_file(std::string_view path, std::string_view content) const override {
    detail::OperationScope op(deadline_, c_.limits.operation);
    std::string joined = normalize_remote_path(path);
    if (auto split = split_path_at_last_slash(joined)) {
      std::string acc;
      for (std::string_view rest = split->first; !rest.empty();) {
        auto slash = rest.find('/');
        acc += (acc.empty() ? "" : "/") + std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        (void)create_dir(acc);
      }
    }
    std::string url = webdav_url(c_, joined, false);
    auto resp = send("PUT", url, {{"Content-Type", "application/octet-stream"}}, content, true, 1 << 16);
    if (!resp) return std::unexpected(msg::both("WebDAV 上传失败 (" + url + "): ", "WebDAV upload failed (" + url + "): ", resp.error()));
    if (resp->status >= 400) return std::unexpected(msg::both("WebDAV 上传失败 (" + url + "): ", "WebDAV upload failed (" + url + "): ", detail::http_status_text(*resp)));
    return {};
  }

  RemoteResult<void> create_dir(std::string_view path) const override {
    std::string url = webdav_url(c_, path, true);
    auto resp = send("MKCOL", url, {}, "", false, 1 << 16);
    if (!resp) return std::unexpected(msg::both("WebDAV 创建目录失败 (" + url + "): ", "WebDAV failed to create the folder (" + url + "): ", resp.error()));
    if (resp->status >= 400 && resp->status != 405)
      return std::unexpected(msg::both("WebDAV 创建目录失败 (" + url + "): ", "WebDAV failed to create the folder (" + url + "): ", detail::http_status_text(*resp)));
    return {};
  }

  RemoteResult<void> delete_path(std::string_view path, bool is_dir) const override {
    std::string url = webdav_url(c_, path, is_dir);
    auto resp = send("DELETE", url, {}, "", false, 1 << 16);
    if (!resp) return std::unexpected(msg::both("WebDAV 删除失败 (" + url + "): ", "WebDAV delete failed (" + url + "): ", resp.error()));
    if (resp->status >= 400) return std::unexpected(msg::both("WebDAV 删除失败 (" + url + "): ", "WebDAV delete failed (" + url + "): ", detail::http_status_text(*resp)));
    return {};
  }

 private:
  RemoteResult<HttpResponse> send(std::string_view method, const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> headers, std::string_view body,
                                  bool has_body, std::size_t cap) const {
    HttpRequest req;
    req.method = std::string(method);
    req.url = url;
    req.headers = std::move(headers);
    if (c_.authorization) req.headers.emplace_back("Authorization", *c_.authorization);
    req.body = body;
    req.has_body = has_body;
    req.body_cap = cap;
    const RemoteLimits limits = detail::with_deadline(c_.limits, deadline_);
    return detail::http_send(*h_, c_.agent, limits, req);
  }

  RemoteResult<std::vector<RemoteEntry>> propfind(const std::string& folder) const {
    std::string url = webdav_url(c_, folder, true);
    auto resp = send("PROPFIND", url, {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}},
                     kPropfindBody, true, kPropfindCap);
    if (!resp) return std::unexpected(msg::both("WebDAV PROPFIND 失败 (" + url + "): ", "WebDAV PROPFIND failed (" + url + "): ", resp.error()));
    if (resp->over_cap) return std::unexpected("读取 WebDAV 响应失败: 响应超过 10 MiB / Failed to read the WebDAV answer: it exceeds 10 MiB");
    if (resp->status >= 400)
      return std::unexpected(msg::both("WebDAV PROPFIND 失败 (" + url + "): ", "WebDAV PROPFIND failed (" + url + "): ", detail::http_status_text(*resp)));
    if (resp->status != 207 && resp->status != 200)
      return std::unexpected(msg::both("WebDAV 服务器返回状态码 ", "WebDAV server answered with status ", std::to_string(resp->status)));
    std::string own = strip_slashes(percent_decode(href_path(url)));
    return parse_propfind(resp->body, own, href_origin(url));
  }

  WebDavClient c_;
  std::shared_ptr<CurlHandle> h_;
  // The operation under way (one at a time: the handle is not shared between threads).
  mutable std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

std::unique_ptr<RemoteFs> make_webdav_fs(WebDavClient client) { return std::make_unique<WebDavFs>(std::move(client)); }

}  // namespace paravonix::remote
