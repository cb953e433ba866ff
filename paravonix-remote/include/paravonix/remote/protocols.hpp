#pragma once
// The FTP, S3 and WebDAV implementations of RemoteFs, and the pieces of them that read what servers send
// (listings, XML answers, dates) or that must match a peer byte for byte (S3 signing).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/remote/remote_fs.hpp"

namespace paravonix::remote {

std::unique_ptr<RemoteFs> make_ftp_fs(FtpClient client);
std::unique_ptr<RemoteFs> make_s3_fs(S3Client client);
std::unique_ptr<RemoteFs> make_webdav_fs(WebDavClient client);

// Dates, strict: none for anything that is not exactly the form. Results are Unix milliseconds (UTC).
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);
std::optional<std::int64_t> parse_rfc2822_ms(std::string_view text);
std::optional<std::int64_t> parse_mlsd_modify_ms(std::string_view text);

// FTP listings. Lines of one transfer (line ends removed, bytes kept as sent, empty lines dropped).
std::vector<std::string> split_listing_lines(std::string_view data);
std::optional<std::string> rest_after_fields(std::string_view line, std::size_t n);
// Entries of MLSD lines; `usable` tells whether any line gave an entry.
std::vector<RemoteEntry> parse_mlsd_lines(const std::vector<std::string>& lines);
std::vector<RemoteEntry> parse_list_lines(const std::vector<std::string>& lines);
// One listing transfer, MLSD or LIST, as received (`wire_bytes` is what the server sent, which differs where the
// transfer's CR LF ends were made LF). A line that starts no entry continues the entry before it, whose name then
// held a line break: that entry is an error entry. An error when more breaks lie in names than can be found.
struct ListingEntries {
  std::vector<RemoteEntry> entries;
  bool anyRecord = false;  // some line had the form of an entry (given or skipped)
  std::size_t joinedBreaks = 0;
};
RemoteResult<ListingEntries> read_listing_transfer(std::string_view received, std::uint64_t wire_bytes, bool mlsd);
// Lines at LF (a CR before it dropped), empty lines kept.
std::vector<std::string> split_listing_breaks(std::string_view data);
// Names a listing may not hand on: empty, ".", "..", longer than kRemoteNameMax, or holding "/", "\", NUL, CR
// or LF.
bool listed_name_ok(std::string_view name);
struct NameRefusal {
  const char *zh, *en;
};
// Why listed_name_ok refuses `name`; none when it does not. CR and LF are refused only in listings made of lines.
std::optional<NameRefusal> listed_name_refusal(std::string_view name, bool line_based = true);
// The error entry a listing gives for a name it refuses.
RemoteEntry refused_entry(std::string_view name, NameRefusal why);

// XML: events with names reduced to their local part, lower-cased when asked; text per element, trimmed.
// DOCTYPE is refused. The error is the reader's text.
struct XmlHandler {
  std::function<void(std::string_view name)> start;
  std::function<void(std::string_view name)> end;
  std::function<void(std::string_view text)> text;
};
RemoteResult<void> read_xml_events(std::string_view doc, bool lower_names, const XmlHandler& h);

// S3.
struct S3Object {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t last_modified = 0;
};
struct S3ListPage {
  std::vector<S3Object> objects;
  std::optional<std::string> next_token;
};
RemoteResult<S3ListPage> parse_s3_list_page(std::string_view xml);
std::string s3_uri_encode(std::string_view bytes);
std::string hex_lower(std::string_view bytes);
std::string sha256_bytes(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view message);
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
struct S3SignedRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string canonical_request;  // empty when unsigned
};
// `amz_time` is "%Y%m%dT%H%M%SZ"; the live client passes the current time.
S3SignedRequest s3_sign_request(const S3Client& c, std::string_view method, const std::optional<std::string>& key,
                                const QueryPairs& query, std::string_view payload, std::string_view amz_time);

// WebDAV.
std::string href_path(std::string_view href);
std::string percent_decode(std::string_view text);
std::string webdav_url(const WebDavClient& c, std::string_view path, bool collection);
// "http://host:port" of an absolute href or URL (lower case, default port left out); empty for a path.
std::string href_origin(std::string_view href);
// Members of one PROPFIND answer for the folder whose decoded path is `own_path` (trailing "/" removed) on the
// server `own_origin`: only members directly inside it are entries.
RemoteResult<std::vector<RemoteEntry>> parse_propfind(std::string_view xml, std::string_view own_path,
                                                      std::string_view own_origin);
extern const std::string_view kPropfindBody;

}  // namespace paravonix::remote
