// The two readers behind parse_document give the same document or the same message, and the fast one never
// accepts what the SAX reader refuses.
#include <gtest/gtest.h>

#include "paravonix/core/json.hpp"

namespace pj = paravonix::core::json;

namespace {

std::string describe(const pj::Document& d) {
  std::string s = d.root.dump();
  for (const auto& dup : d.duplicates) s += " dup(" + dup.pointer + "," + dup.key + ")";
  return s;
}

// Same types too: dump() alone would not tell 1 (unsigned) from 1 (signed) or 1.0 from 1.
bool same_types(const pj::Value& a, const pj::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_types(a[i], b[i])) return false;
  } else if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it)
      if (!same_types(it.value(), b.at(it.key()))) return false;
  }
  return true;
}

// Checks one text; returns whether the fast reader took it.
bool check(const std::string& text) {
  auto sax = pj::detail::parse_document_sax(text);
  auto fast = pj::detail::parse_document_fast(text);
  auto both = pj::parse_document(text);
  auto owned = pj::parse_document_owned(std::string(text));
  // The one-pass verdict agrees with the SAX reader, message and all.
  const auto verdict = pj::detail::syntax_error(text);
  EXPECT_EQ(verdict, sax ? std::nullopt : std::optional<std::string>(sax.error())) << text;
  if (!sax) {
    EXPECT_FALSE(fast) << "fast reader accepted " << text;
    EXPECT_FALSE(both);
    EXPECT_FALSE(owned);
    if (!both || !owned) {
      EXPECT_EQ(both.error(), sax.error()) << text;
      EXPECT_EQ(owned.error(), sax.error()) << text;
    }
    return false;
  }
  EXPECT_TRUE(both && owned) << text;
  if (both) {
    EXPECT_EQ(describe(*both), describe(*sax)) << text;
  }
  if (owned) {
    EXPECT_EQ(describe(*owned), describe(*sax)) << text;
  }
  if (!fast) return false;
  EXPECT_EQ(describe(*fast), describe(*sax)) << text;
  EXPECT_TRUE(same_types(fast->root, sax->root)) << text;
  return true;
}

}  // namespace

TEST(JsonReaders, SameDocumentsAndDuplicates) {
  const char* taken[] = {
      R"({})", R"([])", R"("x")", "0", "true", "null", R"( {"a" : [ 1 , -2 , 3.5 ] } )",
      R"({"relPath":"a","kind":{"sha256":null},"unknown":[1,{"deep":true}],"extra":{"b":1,"a":2,"b":3}})",
      R"({"a":{"x":1,"x":[1,2],"y":{"z":1,"z":2}},"a":3,"b~/c":{"k":1,"k":2}})",
      R"([{"d":1,"d":2},[{"e":0,"e":0,"e":0}]])",
      R"({"n":[0,1,-1,18446744073709551615,-9223372036854775808,9223372036854775807,1e2,1E-2,0.1,1.5e300]})",
      R"({"s":"\u0000\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é 中","":"empty key"})",
      R"({"left":"a\nb\n","right":"a\nc\n","options":{"algorithm":"patience","movedMinLines":0}})",
      "[1e-400]",
  };
  for (const char* t : taken) EXPECT_TRUE(check(t)) << t;
  std::string ok(99, '[');
  ok += std::string(99, ']');
  EXPECT_TRUE(check(ok));
}

TEST(JsonReaders, RefusedAndDeclinedTextsKeepTheSaxMessage) {
  const char* texts[] = {
      // refused by both
      "", " \n ", "\xEF\xBB\xBF{}", R"({"a":1} x)", "{} 12", "[1]\n  \"abc\"", R"({"a":1,})", "[1,]", "{,}",
      R"({"a" 1})", R"({a:1})", "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[1e]", "[NaN]", "[Infinity]", "[tru]",
      "[nul]", "['a']", "[\"a\tb\"]", "[\"\x01\"]", "[\"a\xFF\"]", "[\"\xED\xA0\x80\"]", R"(["\ud800"])",
      R"(["\udc00x"])", R"(["\ud800\u0041"])", R"(["\x"])", R"(["\u12"])", "[1e309]", "[-1e309]", "{\"a\":1",
      "[\"abc", "[1 2]", "\"\\", "{\"a\":1}}", "]",
      // taken by the SAX reader, left to it by the fast one
      "[-0]", "[-0.0]", "[18446744073709551616]", "[-9223372036854775809]", "[123456789012345678901234567890]",
  };
  for (const char* t : texts) EXPECT_FALSE(check(t)) << t;
  // nesting around both readers' limits
  for (std::size_t depth : {100u, 101u, 126u, 127u, 128u, 129u, 300u}) {
    std::string deep(depth, '[');
    deep += std::string(depth, ']');
    check(deep);
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(depth, '}');
    check(objects);
  }
}

// Malformed texts are refused before either reader builds anything, long strings left out of what the check
// reads; the message and its place are the SAX reader's, the place counted in the whole text.
TEST(JsonReaders, MalformedTextsWithLongStringsKeepTheSaxMessage) {
  const std::string run(5000, 'a');
  const std::string wide = [] {
    std::string w;
    for (int i = 0; i < 700; ++i) w += "\xC3\xA9\xE4\xB8\xAD";  // two- and three-byte characters
    return w;
  }();
  std::string lines;  // escapes every few bytes: cut as well as plain runs
  for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + R"( \"q\" \\ \u00e9\ud83d\ude00\n)";
  const std::pair<std::string, bool> texts[] = {  // the text, and whether it is refused early
      {"{\"path\":\"" + run, true},                        // never closed
      {"{\"path\":\"" + wide, true},                       // never closed, cut between whole characters only
      {"{\"a\":\"" + run + "\",}", true},                  // a trailing comma after it
      {"[\"x\",\n\"" + run + "\" \"" + run + "\"]", true},    // a missing comma on the second line
      {"[\"" + wide.substr(0, 1001) + wide + "\"] x", true}, // trailing characters; a cut character at the start
      {"{\"" + run + "\":1,\"" + run + "\" 2}", true},       // a long key, then a missing colon
      {"[\"" + run + "\\q" + run + "\"]", true},            // a bad escape between two long runs
      {"{\"path\":\"" + std::string(200'000, 'b') + "\xFF" + run, true},  // not UTF-8 far inside, never closed
      {"{\"path\":\"" + std::string(31, 'c') + "\xCE" + run, true},  // a broken character at the end of the kept head
      {"{\"left\":\"" + lines + "\",\"right\":\"" + lines + "\"]", true},  // a bad last byte
      {"{\"left\":\"" + lines + "\",\"right\":\"" + lines.substr(0, 2001), true},  // truncated among escapes
      {"[\"" + lines + "\\x" + lines + "\"]", true},       // a bad escape among good ones
      {"[\"" + lines + "\\ud800" + lines + "\"", true},    // a lone surrogate, then never closed
      // Left to the readers: what only they judge.
      {"[\"" + lines + "\\ud800" + lines + "\"]", false},  // a lone surrogate among long runs of escapes
      {"[\"" + run + "\xFF" + run + "\"]", false},           // a byte that is not UTF-8 inside the long run
      {"[\"" + run + "\", 1e99999]", false},                 // a number out of range after it
  };
  for (const auto& [t, early] : texts) {
    SCOPED_TRACE(t.substr(0, 40));
    EXPECT_FALSE(check(t));
    auto sax = pj::detail::parse_document_sax(t);
    ASSERT_FALSE(sax);
    if (early) EXPECT_EQ(pj::detail::refuse_malformed(t), sax.error());
    else EXPECT_FALSE(pj::detail::refuse_malformed(t));
  }
  // The reader's message is told apart by its own words, never by the words of the token it quotes.
  for (const std::string phrase : {"number overflow", "expected end of input", "unexpected end of input"}) {
    SCOPED_TRACE(phrase);
    const std::string plain(phrase.size(), 'x');
    for (const std::string& shape : {std::string("{\"k\": \"%\\u12"), std::string("[1, \"%\n\"]"), std::string("{} \"%")}) {
      std::string with = shape, without = shape;
      with.replace(with.find('%'), 1, phrase);
      without.replace(without.find('%'), 1, plain);
      EXPECT_EQ(pj::detail::parse_document_sax(with).error(), pj::detail::parse_document_sax(without).error()) << with;
    }
  }
  // Valid texts, long strings and all, are left to the readers.
  for (const std::string& t : {"{\"path\":\"" + run + "\"}", "[\"" + wide + "\",\"" + run + "\"]", std::string("[1,2]")})
    EXPECT_FALSE(pj::detail::refuse_malformed(t));
}

// Records read the same through either reader: the record layer sees one kind of value.
TEST(JsonReaders, LargeStringsMoveOutOfTheDocument) {
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 61) big[i] = '\n';
  std::string text;
  pj::Writer w(text);
  w.begin_object();
  w.plain_key("left");
  w.string(big);
  w.end_object();
  auto doc = pj::parse_document_owned(std::move(text));
  ASSERT_TRUE(doc);
  pj::ReadCtx ctx;
  ctx.consume = true;
  auto s = pj::read<std::string>(doc->root["left"], ctx);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, big);
  EXPECT_TRUE(doc->root["left"].get_ref<const std::string&>().empty());  // moved, not copied
}

// Mutated documents (bytes changed, inserted, removed): whatever the SAX reader says, the fast reader agrees or
// declines.
TEST(JsonReaders, MutatedDocumentsAgree) {
  const std::string seeds[] = {
      R"({"left":"a\nb\n","right":"a\nc\n","options":{"algorithm":"patience","movedMinLines":3}})",
      R"({"a":{"x":1,"x":[1,2]},"a":3,"b~/c":{"k":1,"k":2},"n":[0,-1,1.5e3,18446744073709551615]})",
      R"([true,false,null,"\u00e9\ud83d\ude00",{"":[]}])",
  };
  const char alphabet[] = "{}[]\",:\\-0123456789.eE+tfnulrsa \n\t\x01\x80\xC3\xA9\xED\xEF\xBB\xBF";
  std::uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33);
  };
  std::size_t taken = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string t = seeds[round % 3];
    for (std::size_t edits = 1 + next() % 3; edits-- > 0 && !t.empty();) {
      const std::size_t at = next() % t.size();
      const char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 3) {
        case 0: t[at] = c; break;
        case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: t.erase(at, 1);
      }
    }
    taken += check(t);
  }
  EXPECT_GT(taken, 100u);  // the fast reader is not simply declining everything
}
