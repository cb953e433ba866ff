// What servers send, read back: FTP listings, dates, the S3 and WebDAV XML answers, and S3 request building.
#include <gtest/gtest.h>

#include "entry_tags.hpp"
#include "paravonix/remote/protocols.hpp"

using namespace paravonix::remote;

namespace {

constexpr std::int64_t kMar1Noon = 1709294400000;  // 2024-03-01T12:00:00Z

TEST(FtpListing, MlsdFacts) {
  auto e = parse_mlsd_lines({
      "type=cdir;modify=20240301120000; .",
      "type=pdir;modify=20240301120000; ..",
      "type=DIR;modify=20240301120000; sub",
      "type=file;size=42;modify=20240301120000.500; a file.txt",
      "Type=file;Size=nope;Modify=2024030112000; short.txt",
      "type=file;size=7; bad\\name",
      "nospace",
      "type=file;size=1;",
      // Names that are entries but no path: error entries. A "." of a folder type is the folder itself.
      "type=dir; .",
      "type=file;size=1; .",
      "type=file;size=1; ../../up.txt",
      "type=file;size=1; /etc/passwd",
      "type=dir; a/b",
      // Blanks are part of a name.
      "type=file;size=1;  padded.txt ",
      "type=file;size=1; ",
  });
  EXPECT_EQ(entry_tags(e), (std::vector<std::string>{"sub", "a file.txt", "short.txt", "! bad\u29f5name (contains \\)",
                                                     "! \u2024 (a . or .. name)", "! ..\u2215..\u2215up.txt (contains /)",
                                                     "! \u2215etc\u2215passwd (contains /)", "! a\u2215b (contains /)", " padded.txt "}));
  EXPECT_EQ(e[0], (RemoteEntry{"sub", 0, kMar1Noon, true}));
  EXPECT_EQ(e[1], (RemoteEntry{"a file.txt", 42, kMar1Noon, false}));
  EXPECT_EQ(e[2], (RemoteEntry{"short.txt", 0, 0, false}));
  EXPECT_EQ(e[3].error, "名称被拒绝 (含 \\): bad\u29f5name / Name refused (contains \\): bad\u29f5name");
  EXPECT_FALSE(e[7].isDir);
}

TEST(FtpListing, UnixAndDosLines) {
  struct Case {
    std::string line;
    std::optional<RemoteEntry> want;
  } cases[] = {
      {"-rw-r--r--   1 owner group     1234 Mar  1 12:00 my file.txt", RemoteEntry{"my file.txt", 1234, 0, false}},
      {"lrwxrwxrwx 1 o g 6 Mar 1 12:00 link -> target", RemoteEntry{"link", 6, 0, false}},
      {"drwxr-xr-x 2 o g 4096 Mar 1 12:00 docs", RemoteEntry{"docs", 4096, 0, true}},
      {"drwxr-xr-x 2 o g 4096 Mar 1 12:00 .", std::nullopt},
      {"drwxr-xr-x 2 o g 4096 Mar 1 12:00 ..", std::nullopt},
      {"total 12", std::nullopt},
      {"03-01-24  12:00PM       <DIR>          Sub Folder", RemoteEntry{"Sub Folder", 0, 0, true}},
      {"03-01-24  12:00PM                 2048 report.doc", RemoteEntry{"report.doc", 2048, 0, false}},
      {"a b c", std::nullopt},
      // Eight fields: not the Unix form, so read as DOS (name from the fourth field on).
      {"drwx 1 o g 10 Mar 1 name", RemoteEntry{"g 10 Mar 1 name", 0, 0, false}},
  };
  // Names an "ls -l" line lists that are no path are error entries.
  EXPECT_EQ(entry_tags(parse_list_lines({"-rw-r--r-- 1 o g 1 Mar 1 12:00 ..", "-rw-r--r-- 1 o g 1 Mar 1 12:00 ../../up.txt",
                                         "03-01-24  12:00PM                 2048 C:\\x.doc"})),
            (std::vector<std::string>{"! \u2024\u2024 (a . or .. name)", "! ..\u2215..\u2215up.txt (contains /)",
                                      "! C:\u29f5x.doc (contains \\)"}));
  for (const auto& c : cases) {
    auto e = parse_list_lines({c.line});
    if (!c.want) {
      EXPECT_TRUE(e.empty()) << c.line;
    } else {
      ASSERT_EQ(e.size(), 1u) << c.line;
      EXPECT_EQ(e[0], *c.want) << c.line;
    }
  }
}

TEST(FtpListing, LinesAndFields) {
  auto lines = split_listing_lines("a\r\n\r\nb\xff\nc");
  ASSERT_EQ(lines.size(), 3u);
  // A name's bytes survive to the entry: U+FFFD would be another file's name.
  EXPECT_EQ(lines[1], "b\xff");
  EXPECT_EQ(rest_after_fields("  one two   three four ", 2), "three four");
  EXPECT_EQ(rest_after_fields("one two", 2), std::nullopt);
  const std::string too_long(kRemoteNameMax + 1, 'n');
  for (std::string_view bad :
       std::initializer_list<std::string_view>{"", ".", "..", "a/b", "a\\b", std::string_view("a\0b", 3), "a\rb", too_long})
    EXPECT_FALSE(listed_name_ok(bad)) << bad;
  EXPECT_TRUE(listed_name_ok(std::string(kRemoteNameMax, 'n')));
}

// A transfer as libcurl hands an ASCII listing over: CR LF made LF, a bare CR made LF too; what the server sent
// is longer by one byte per CR LF. Names keep every byte after the date's blank; a name that went on past a
// break is an error entry; breaks that cannot all be found make the listing an error.
TEST(FtpListing, TransfersWithBreaksInNames) {
  const std::string u = "-rw-r--r-- 1 o g 1 Mar  1 12:00 ";
  struct Case {
    std::string received;
    std::uint64_t crlf;  // CR LF pairs the server sent
    bool mlsd;
    std::vector<std::string> want;  // empty: the listing is an error
  } cases[] = {
      {u + "b.txt\n" + u + "b.txt \n" + u + "cr\nx.txt\n", 3, false,
       {"b.txt", "b.txt ", "! cr\u240ax.txt (contains a line break)"}},
      // The same bytes without libcurl's change: the CR is still in the line.
      {u + "b.txt\r\n" + u + "cr\rx.txt\r\n", 0, false, {"b.txt", "! cr\u240dx.txt (contains a line break)"}},
      // A name ending in CR leaves an empty line.
      {u + "end\n\n" + u + "z\n", 2, false, {"! end\u240a (contains a line break)", "z"}},
      {u + " lead\n" + u + "a -> b\n", 2, false, {" lead", "a -> b"}},
      {"lrwxrwxrwx 1 o g 6 Mar 1 12:00 ln -> t \n", 1, false, {"ln"}},
      {"type=file;size=1; cr\nx.txt\ntype=file;size=2; ok \n", 2, true, {"! cr\u240ax.txt (contains a line break)", "ok "}},
      // The rest of a name that reads as a listing line of its own cannot be told from one.
      {u + "a\n" + u + "evil\n", 1, false, {}},
      {"type=file;size=1; a\ntype=file;size=1; evil\n", 1, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    auto got = read_listing_transfer(c.received, c.received.size() + c.crlf, c.mlsd);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().find("line breaks that cannot be told apart"), std::string::npos) << got.error();
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(entry_tags(got->entries), c.want);
    }
  }
}

TEST(Dates, StrictForms) {
  EXPECT_EQ(parse_rfc3339_ms("2024-03-01T12:00:00Z"), kMar1Noon);
  EXPECT_EQ(parse_rfc3339_ms("2024-03-01T12:00:00.250Z"), kMar1Noon + 250);
  EXPECT_EQ(parse_rfc3339_ms("2024-03-01T14:30:00+02:30"), kMar1Noon);
  EXPECT_EQ(parse_rfc2822_ms("Tue, 05 Mar 2024 10:00:00 GMT"), 1709632800000);
  EXPECT_EQ(parse_rfc2822_ms("05 Mar 2024 11:00:00 +0100"), 1709632800000);
  EXPECT_EQ(parse_mlsd_modify_ms("20240301120000.5"), kMar1Noon);
  for (std::string_view bad : {"2024-02-30T00:00:00Z", "2024-03-01T12:00:00", "2024-03-01", "2024-03-01T12:00:00Zjunk"})
    EXPECT_EQ(parse_rfc3339_ms(bad), std::nullopt) << bad;
  for (std::string_view bad : {"Tue, 05 Foo 2024 10:00:00 GMT", "yesterday", "Tue, 05 Mar 2024 10:00:00 PST"})
    EXPECT_EQ(parse_rfc2822_ms(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_mlsd_modify_ms("2024030112000"), std::nullopt);
  EXPECT_EQ(parse_mlsd_modify_ms("2024130112000\xc3\xa9"), std::nullopt);
}

TEST(S3Xml, ListPage) {
  auto page = parse_s3_list_page(
      "<?xml version=\"1.0\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<IsTruncated>TRUE</IsTruncated><NextContinuationToken>tok&amp;1</NextContinuationToken>"
      "<Contents><Key> docs/a &lt;1&gt;.txt </Key><Size>12</Size><LastModified>2024-03-01T12:00:00.000Z</LastModified></Contents>"
      "<Contents><Key></Key><Size>1</Size></Contents>"
      "<s3:Contents><s3:Key>docs/sub/</s3:Key><s3:Size>x</s3:Size><LastModified>bad</LastModified></s3:Contents>"
      "</ListBucketResult>");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0].key, "docs/a <1>.txt");
  EXPECT_EQ(page->objects[0].size, 12u);
  EXPECT_EQ(page->objects[0].last_modified, kMar1Noon);
  EXPECT_EQ(page->objects[1].key, "docs/sub/");
  EXPECT_EQ(page->objects[1].size, 0u);
  EXPECT_EQ(page->next_token, "tok&1");

  auto no_token = parse_s3_list_page("<r><IsTruncated>true</IsTruncated></r>");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->next_token, std::nullopt);
}

TEST(Xml, RefusesDoctypeAndBadDocuments) {
  const char* bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><r><Key>&b;</Key></r>";
  auto r = parse_s3_list_page(bomb);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("DOCTYPE"), std::string::npos);
  EXPECT_FALSE(parse_s3_list_page("<r><Key>x</r>"));
  EXPECT_FALSE(parse_s3_list_page("<r><Key>&undefined;</Key></r>"));
  auto w = parse_propfind("<a><b>", "/dav", "http://host");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().starts_with("解析 WebDAV XML 失败: "));
}

TEST(WebDavXml, Multistatus) {
  auto e = parse_propfind(
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" xmlns:lp1=\"DAV:\">"
      "<D:response><D:href>/dav/docs/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
      "</D:prop></D:propstat></D:response>"
      "<D:response><D:href>http://host:8080/dav/docs?x=1</D:href></D:response>"
      "<D:response><D:href>/dav/do%63s/a%20b.txt</D:href><D:propstat><D:prop><lp1:getcontentlength>5"
      "</lp1:getcontentlength><lp1:GETLASTMODIFIED>Tue, 05 Mar 2024 10:00:00 GMT</lp1:GETLASTMODIFIED>"
      "<D:resourcetype/></D:prop></D:propstat></D:response>"
      "<d:RESPONSE><d:HREF>https://host/dav/docs/sub/</d:HREF></d:RESPONSE>"
      "<response><href>/dav/docs/%E4%B8%AD</href><propstat><prop><resourcetype><collection></collection></resourcetype>"
      "<getlastmodified>2024-03-01T12:00:00Z</getlastmodified><getcontentlength>n/a</getcontentlength></prop></propstat></response>"
      "<response><href>/dav/docs/a%2Fb</href></response>"
      // A name's bytes as escaped, UTF-8 or not, blanks included.
      "<response><href>/dav/docs/bad%FF.txt</href></response>"
      "<response><href>/dav/docs/%20pad%20</href></response>"
      // Outside the folder asked for: another folder, another server, a climb out (also escaped), a grandchild.
      "<response><href>/etc/passwd</href></response>"
      "<response><href>https://other.invalid/dav/docs/x.txt</href></response>"
      "<response><href>http://host/dav/docs/y.txt</href></response>"
      "<response><href>/dav/docs/../../up.txt</href></response>"
      "<response><href>/dav/docs/%2e%2e/up.txt</href></response>"
      "<response><href>/dav/docs/%2E%2E</href></response>"
      "<response><href>/dav/docs/sub/deeper.txt</href></response>"
      "<response><href>/dav/docsx/z.txt</href></response>"
      "</D:multistatus>",
      "/dav/docs", "https://host");
  ASSERT_TRUE(e) << e.error();
  // The folder itself, its parent spelt out and a member further down are no entries here; the others that are
  // no child are error entries.
  EXPECT_EQ(entry_tags(*e), (std::vector<std::string>{"a b.txt", "sub", "\u4e2d", "! a\u2215b (contains /)", "bad\xff.txt", " pad ",
                                                      "! \u2215etc\u2215passwd (outside the listed folder)",
                                                      "! \u2215dav\u2215docs\u2215x.txt (on another server)",
                                                      "! \u2215dav\u2215docs\u2215y.txt (on another server)",
                                                      "! ..\u2215..\u2215up.txt (a . or .. segment)",
                                                      "! ..\u2215up.txt (a . or .. segment)",
                                                      "! \u2215dav\u2215docsx\u2215z.txt (outside the listed folder)"}));
  EXPECT_EQ((*e)[0], (RemoteEntry{"a b.txt", 5, 1709632800000, false}));
  EXPECT_EQ((*e)[1], (RemoteEntry{"sub", 0, 0, true}));
  EXPECT_EQ((*e)[2], (RemoteEntry{"中", 0, kMar1Noon, true}));
}

TEST(WebDavUrl, PathsAndHrefs) {
  WebDavClient c;
  c.base_url = "http://h:81/dav";
  c.base_path = "base";
  EXPECT_EQ(webdav_url(c, "a b/中.txt", false), "http://h:81/dav/base/a%20b/%E4%B8%AD.txt");
  EXPECT_EQ(webdav_url(c, "", true), "http://h:81/dav/base/");
  EXPECT_EQ(href_path(" https://h "), "/");
  EXPECT_EQ(href_path("/x/y?z"), "/x/y");
  EXPECT_EQ(href_origin(" HTTPS://Host:443/dav"), "https://host");
  EXPECT_EQ(href_origin("http://h:8080?q"), "http://h:8080");
  EXPECT_EQ(href_origin("/dav/x"), "");
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
  EXPECT_EQ(kPropfindBody.size(), 176u);
}

S3Client s3_client(bool path_style) {
  S3Client c;
  c.bucket = "bkt";
  c.region = "eu-west-1";
  c.path_style = path_style;
  c.base_url = path_style ? "http://127.0.0.1:9000" : "http://bkt.s3.example";
  c.host = path_style ? "127.0.0.1:9000" : "bkt.s3.example";
  c.access_key_id = "AKID";
  c.secret_access_key = "secret";
  return c;
}

TEST(S3Sign, UrlQueryAndHeaders) {
  auto c = s3_client(true);
  auto r = s3_sign_request(c, "GET", std::string("a b/+#%/é.txt"),
                           {{"prefix", "docs/x/"}, {"list-type", "2"}, {"max-keys", "1000"}, {"continuation-token", "t/1"}},
                           "", "20240301T120000Z");
  EXPECT_EQ(r.url,
            "http://127.0.0.1:9000/bkt/a%20b/%2B%23%25/%C3%A9.txt?continuation-token=t%2F1&list-type=2&max-keys=1000&"
            "prefix=docs%2Fx%2F");
  ASSERT_GE(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Host", "127.0.0.1:9000"}));
  EXPECT_EQ(r.headers[1].second, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(r.headers[3].second.starts_with(
      "AWS4-HMAC-SHA256 Credential=AKID/20240301/eu-west-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;"
      "x-amz-date, Signature="));

  auto v = s3_sign_request(s3_client(false), "PUT", std::string("x/"), {}, "", "20240301T120000Z");
  EXPECT_EQ(v.url, "http://bkt.s3.example/x/");
  EXPECT_EQ(v.headers[0].second, "bkt.s3.example");

  c.session_token = "tok";
  auto t = s3_sign_request(c, "GET", std::nullopt, {}, "", "20240301T120000Z");
  EXPECT_EQ(t.headers[3], (std::pair<std::string, std::string>{"x-amz-security-token", "tok"}));
  EXPECT_NE(t.headers[4].second.find("x-amz-date;x-amz-security-token"), std::string::npos);
  c.secret_access_key.clear();
  auto u = s3_sign_request(c, "GET", std::nullopt, {}, "", "20240301T120000Z");
  EXPECT_EQ(u.headers.size(), 3u);  // unsigned: no token, no Authorization
}

// The worked example of the Signature Version 4 documentation (GET /test.txt with a Range header) uses a
// header set we never send; its signing-key chain is what we can check here.
TEST(S3Sign, SigningKeyChain) {
  std::string k = hmac_sha256("AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830");
  k = hmac_sha256(k, "us-east-1");
  k = hmac_sha256(k, "iam");
  k = hmac_sha256(k, "aws4_request");
  EXPECT_EQ(hex_lower(k), "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

}  // namespace
