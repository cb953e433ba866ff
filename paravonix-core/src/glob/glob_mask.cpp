/*
 * Compiles glob masks and tests paths against them. A pattern becomes code points, then a node
 * sequence; common forms are reduced to one string comparison, and the rest become a small
 * instruction program that run simulates. Both "*" and "?" may match "/" here. Candidates must
 * pass through normalize_candidate before matches_clean sees them, because patterns have their
 * backslashes folded to "/" as well. A MaskSet matches when at least one of its patterns does.
 */
#include "paravonix/core/glob_mask.hpp"

#include <algorithm>
#include <utility>

#include "encoding/encoding_impl.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::core {

namespace glob_detail {

struct CharClass {
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool contains(char32_t c) const {
    bool in = false;
    for (const auto& [lo, hi] : ranges) {
      if (c >= lo && c <= hi) {
        in = true;
        break;
      }
    }
    // Negation flips the final answer, so a negated class accepts every character outside its
    // ranges, "/" included.
    return in != negated;
  }
};

// character, any and cls consume one character; split and jmp only redirect control, and match
// accepts.
enum class Op : std::uint8_t { character, any, cls, split, jmp, match };

struct Inst {
  Op op;
  std::uint32_t a = 0;  // the character, the class index, or the first target
  std::uint32_t b = 0;  // the second target of a split
};

struct Program {
  std::vector<Inst> code;
  std::vector<CharClass> classes;
};

namespace {

// Parsed form: a sequence of nodes; an alternative group holds sequences of its own.
struct Node;
using Seq = std::vector<Node>;
enum class Kind : std::uint8_t { lit, any, star, optDirs, cls, alt };
struct Node {
  Kind kind;
  char32_t ch = 0;          // lit
  std::uint32_t cls = 0;    // cls
  std::vector<Seq> alts{};  // alt
};

// Bounds the nesting of groups, and with it the recursion between Compiler::seq and
// Compiler::node.
constexpr std::size_t kMaxBraceDepth = 32;

std::u32string to_code_points(std::string_view s, bool backslash_is_slash) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = static_cast<char32_t>(enc::next_code_point(s, i));
    // Since a backslash becomes a separator, it cannot escape a special character in a pattern.
    if (backslash_is_slash && c == U'\\') c = U'/';
    out.push_back(c);
  }
  return out;
}

// Reads a class starting just after "[" at `i`; moves `i` past "]". False when unclosed or reversed.
bool parse_class(const std::u32string& p, std::size_t& i, CharClass& out) {
  if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
    out.negated = true;
    ++i;
  }
  bool first = true;
  while (i < p.size()) {
    char32_t c = p[i];
    // A "]" in first place, also after "!" or "^", is an ordinary member: "[]a]" accepts "]" and
    // "a".
    if (c == U']' && !first) {
      ++i;
      return true;
    }
    first = false;
    // A "-" forms a range only when a character other than "]" follows it, so "[a-]" accepts "a"
    // and "-".
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      const char32_t hi = p[i + 2];
      if (hi < c) return false;
      out.ranges.emplace_back(c, hi);
      i += 3;
    } else {
      out.ranges.emplace_back(c, c);
      ++i;
    }
  }
  return false;
}

// One open brace group: alts holds the finished alternatives and cur the one being read. The
// bottom frame collects the top-level sequence.
struct Frame {
  std::vector<Seq> alts;
  Seq cur;
};

// Parses with an explicit stack of frames, one for each open brace. Returns nullopt for a
// malformed class, an unclosed "{" or nesting that is too deep. A "," or "}" outside braces is a
// literal.
std::optional<Seq> parse(const std::u32string& p, std::vector<CharClass>& classes) {
  std::vector<Frame> stack(1);
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    Seq& cur = stack.back().cur;
    if (c == U'*') {
      std::size_t j = i;
      while (j < p.size() && p[j] == U'*') ++j;
      const bool component = j - i >= 2 && (i == 0 || p[i - 1] == U'/') && (j == p.size() || p[j] == U'/');
      if (component && j < p.size()) {
        cur.push_back(Node{Kind::optDirs});
        i = j + 1;  // the "/" belongs to the recursive part: "**/x" matches "x"
      } else {
        // The star before this one can come from a spliced group, as in "{*}*"; one star node is
        // enough for both.
        if (cur.empty() || cur.back().kind != Kind::star) cur.push_back(Node{Kind::star});
        i = j;
      }
    } else if (c == U'?') {
      cur.push_back(Node{Kind::any});
      ++i;
    } else if (c == U'[') {
      ++i;
      CharClass cls;
      if (!parse_class(p, i, cls)) return std::nullopt;
      Node n{Kind::cls};
      // The index is taken before the push, so it names the slot the class is about to fill.
      n.cls = static_cast<std::uint32_t>(classes.size());
      classes.push_back(std::move(cls));
      cur.push_back(std::move(n));
    } else if (c == U'{') {
      // The bottom frame counts too, so 32 nested groups are accepted and the 33rd is refused.
      if (stack.size() > kMaxBraceDepth) return std::nullopt;
      // This may reallocate the stack and leave cur dangling; the reference is fetched again on
      // the next pass.
      stack.emplace_back();
      ++i;
    } else if (c == U',' && stack.size() > 1) {
      Frame& f = stack.back();
      // Empty alternatives are dropped, so "{a,}b" is equivalent to "ab" and "{}" adds nothing.
      if (!f.cur.empty()) f.alts.push_back(std::move(f.cur));
      f.cur.clear();
      ++i;
    } else if (c == U'}' && stack.size() > 1) {
      Frame f = std::move(stack.back());
      stack.pop_back();
      if (!f.cur.empty()) f.alts.push_back(std::move(f.cur));
      Seq& parent = stack.back().cur;
      // A single alternative is spliced into the parent, which lets "{abc}" still count as plain
      // literals in compile_glob.
      if (f.alts.size() == 1) {
        for (auto& n : f.alts.front()) parent.push_back(std::move(n));
      } else if (!f.alts.empty()) {
        Node n{Kind::alt};
        n.alts = std::move(f.alts);
        parent.push_back(std::move(n));
      }
      ++i;
    } else {
      cur.push_back(Node{Kind::lit, c});
      ++i;
    }
  }
  if (stack.size() != 1) return std::nullopt;
  return std::move(stack.front().cur);
}

// Appends instructions for nodes to a Program. Forward targets are unknown when a split or jmp is
// emitted, so they are patched later through the index; a reference into code would not survive
// the vector's growth.
class Compiler {
 public:
  explicit Compiler(Program& p) : p_(p) {}

  void seq(const Seq& s) {
    for (const Node& n : s) node(n);
  }

 private:
  std::uint32_t pc() const { return static_cast<std::uint32_t>(p_.code.size()); }
  std::uint32_t emit(Op op, std::uint32_t a = 0, std::uint32_t b = 0) {
    p_.code.push_back(Inst{op, a, b});
    return pc() - 1;
  }
  // Any run of characters, then continue: L: split(L+1, out); any; jmp L.
  void any_run() {
    const std::uint32_t l = emit(Op::split);
    emit(Op::any);
    emit(Op::jmp, l);
    p_.code[l].a = l + 1;
    p_.code[l].b = pc();
  }

  void node(const Node& n) {
    switch (n.kind) {
      case Kind::lit: emit(Op::character, static_cast<std::uint32_t>(n.ch)); break;
      case Kind::any: emit(Op::any); break;
      case Kind::cls: emit(Op::cls, n.cls); break;
      case Kind::star: any_run(); break;
      case Kind::optDirs: {
        // (.*/)?
        const std::uint32_t s = emit(Op::split);
        p_.code[s].a = pc();
        any_run();
        emit(Op::character, U'/');
        p_.code[s].b = pc();
        break;
      }
      // Each alternative but the last is preceded by a split and followed by a jmp to the common
      // end. "{a,b}" at address 0 gives 0: split(1, 3), 1: a, 2: jmp 4, 3: b.
      case Kind::alt: {
        std::vector<std::uint32_t> jumps;
        for (std::size_t k = 0; k < n.alts.size(); ++k) {
          const bool last = k + 1 == n.alts.size();
          std::uint32_t s = 0;
          if (!last) {
            s = emit(Op::split);
            p_.code[s].a = pc();
          }
          seq(n.alts[k]);
          if (!last) {
            jumps.push_back(emit(Op::jmp));
            p_.code[s].b = pc();
          }
        }
        for (std::uint32_t j : jumps) p_.code[j].a = pc();
        break;
      }
    }
  }

  Program& p_;
};

// Scratch of the simulation, one per thread so that parallel scans share a pattern without locks.
struct Scratch {
  // mark[pc] holds the last generation in which pc was visited, so starting a new list needs no
  // clearing.
  std::vector<std::uint32_t> cur, next, stack, mark;
  std::uint32_t gen = 0;
  std::u32string text;
};

// Adds to list the instructions reachable from start without consuming a character. The mark check
// visits each address at most once per generation, which ends the loops made by any_run and keeps
// duplicates out of the list.
void add_thread(const Program& p, Scratch& s, std::vector<std::uint32_t>& list, std::uint32_t start) {
  s.stack.clear();
  s.stack.push_back(start);
  while (!s.stack.empty()) {
    const std::uint32_t pc = s.stack.back();
    s.stack.pop_back();
    if (s.mark[pc] == s.gen) continue;
    s.mark[pc] = s.gen;
    const Inst& in = p.code[pc];
    if (in.op == Op::split) {
      s.stack.push_back(in.b);
      s.stack.push_back(in.a);
    } else if (in.op == Op::jmp) {
      s.stack.push_back(in.a);
    } else {
      list.push_back(pc);
    }
  }
}

void next_gen(Scratch& s, std::size_t n) {
  // Zero means unvisited, because gen is never 0 once this function returns. Marks left by another
  // pattern belong to older generations and do no harm.
  if (s.mark.size() < n) s.mark.assign(n, 0);
  // When the counter wraps, old marks could equal new generations, so they are wiped and counting
  // restarts at 1.
  if (++s.gen == 0) {
    std::fill(s.mark.begin(), s.mark.end(), 0);
    s.gen = 1;
  }
}

// Advances all possible threads together, one character at a time, so the work is bounded by text
// length times program size, with no backtracking. The whole candidate has to match, not just a
// part of it.
bool run(const Program& p, std::string_view candidate) {
  thread_local Scratch s;
  const std::size_t n = p.code.size();
  s.text.clear();
  std::size_t i = 0;
  while (i < candidate.size()) s.text.push_back(static_cast<char32_t>(enc::next_code_point(candidate, i)));
  s.cur.clear();
  next_gen(s, n);
  add_thread(p, s, s.cur, 0);
  for (char32_t c : s.text) {
    if (s.cur.empty()) return false;
    s.next.clear();
    next_gen(s, n);
    for (std::uint32_t pc : s.cur) {
      const Inst& in = p.code[pc];
      bool ok = false;
      switch (in.op) {
        case Op::character: ok = static_cast<char32_t>(in.a) == c; break;
        case Op::any: ok = true; break;
        case Op::cls: ok = p.classes[in.a].contains(c); break;
        // A thread that stands on match dies here if characters are still left.
        default: break;
      }
      // pc + 1 is always a valid address, because compile_glob ends each program with match.
      if (ok) add_thread(p, s, s.next, pc + 1);
    }
    std::swap(s.cur, s.next);
  }
  for (std::uint32_t pc : s.cur)
    if (p.code[pc].op == Op::match) return true;
  return false;
}

// An empty range counts as literal, which compile_glob relies on for patterns such as "*".
bool all_literal(Seq::const_iterator b, Seq::const_iterator e) {
  return std::all_of(b, e, [](const Node& n) { return n.kind == Kind::lit; });
}

std::string literal_text(Seq::const_iterator b, Seq::const_iterator e) {
  std::string out;
  for (auto it = b; it != e; ++it) enc::append_utf8(out, static_cast<std::uint32_t>(it->ch));
  return out;
}

// Folds "\" into "/" and bad UTF-8 into U+FFFD; returns the input itself when nothing changes.
std::string_view normalize_candidate(std::string_view in, std::string& buf) {
  if (in.find('\\') == std::string_view::npos && is_valid_utf8(in)) return in;
  buf.clear();
  buf.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    std::uint32_t c = enc::next_code_point(in, i);
    if (c == '\\') c = '/';
    enc::append_utf8(buf, c);
  }
  return buf;
}

}  // namespace
}  // namespace glob_detail

using namespace glob_detail;

// Returns nullopt when the pattern does not parse. The shapes are tried from the most specific to
// the general program, and an empty pattern becomes an empty literal that matches only the empty
// candidate.
std::optional<GlobPattern> compile_glob(std::string_view pattern) {
  const std::u32string cps = to_code_points(pattern, true);
  auto program = std::make_shared<Program>();
  std::optional<Seq> seq = parse(cps, program->classes);
  if (!seq) return std::nullopt;

  GlobPattern g;
  const Seq& s = *seq;
  const auto b = s.begin();
  const auto e = s.end();
  if (all_literal(b, e)) {
    g.shape_ = GlobPattern::Shape::literal;
    g.text_ = literal_text(b, e);
    return g;
  }
  if (s.size() >= 2 && s.front().kind == Kind::optDirs && all_literal(b + 1, e)) {
    g.shape_ = GlobPattern::Shape::anyDirLiteral;
    g.text_ = literal_text(b + 1, e);
    return g;
  }
  if (s.size() >= 4 && s.front().kind == Kind::optDirs && s.back().kind == Kind::star &&
      s[s.size() - 2].kind == Kind::lit && s[s.size() - 2].ch == U'/' && all_literal(b + 1, e - 2)) {
    g.shape_ = GlobPattern::Shape::underDirLiteral;
    g.text_ = literal_text(b + 1, e - 2);
    return g;
  }
  // "(.*/)?.*" is ".*": "**/*.log" is "*.log" since "*" crosses "/".
  auto body = b;
  if (s.size() >= 2 && s[0].kind == Kind::optDirs && s[1].kind == Kind::star) body = b + 1;
  // A lone "*" ends up here with an empty suffix, which every candidate has.
  if (body != e && body->kind == Kind::star && all_literal(body + 1, e)) {
    g.shape_ = GlobPattern::Shape::suffix;
    g.text_ = literal_text(body + 1, e);
    return g;
  }
  if (!s.empty() && s.back().kind == Kind::star && all_literal(b, e - 1)) {
    g.shape_ = GlobPattern::Shape::prefix;
    g.text_ = literal_text(b, e - 1);
    return g;
  }
  Compiler(*program).seq(s);
  program->code.push_back(Inst{Op::match});
  g.shape_ = GlobPattern::Shape::program;
  g.program_ = std::move(program);
  return g;
}

// Expects a candidate already normalized; a backslash left in it would not compare equal to the
// "/" in text_.
bool GlobPattern::matches_clean(std::string_view c) const {
  const std::string& t = text_;
  switch (shape_) {
    case Shape::literal: return c == t;
    case Shape::anyDirLiteral:
      // The character before the suffix must be "/", so "a/foo.txt" matches "foo.txt" while
      // "afoo.txt" does not.
      return c == t || (c.size() > t.size() && c.ends_with(t) && c[c.size() - t.size() - 1] == '/');
    case Shape::underDirLiteral: {
      if (c.size() > t.size() && c.starts_with(t) && c[t.size()] == '/') return true;
      std::size_t pos = 0;
      // The search starts at 1, since position 0 was tested above, and that keeps pos - 1 in
      // range. Advancing by one also finds overlapping occurrences.
      while ((pos = c.find(t, pos + 1)) != std::string_view::npos) {
        if (c[pos - 1] == '/' && pos + t.size() < c.size() && c[pos + t.size()] == '/') return true;
      }
      return false;
    }
    case Shape::suffix: return c.ends_with(t);
    case Shape::prefix: return c.starts_with(t);
    case Shape::program: return run(*program_, c);
  }
  return false;
}

bool GlobPattern::matches(std::string_view candidate) const {
  std::string buf;
  return matches_clean(normalize_candidate(candidate, buf));
}

void MaskSet::add(GlobPattern pattern) { patterns_.push_back(std::move(pattern)); }

bool MaskSet::matches(std::string_view candidate) const {
  std::string buf;
  // Normalized once here, so the patterns in the set share the work.
  const std::string_view c = normalize_candidate(candidate, buf);
  for (const GlobPattern& g : patterns_)
    if (g.matches_clean(c)) return true;
  return false;
}

std::optional<MaskSet> compile_mask_set(std::span<const std::string> masks) {
  MaskSet set;
  auto add = [&](const std::string& text) {
    // A mask that does not compile is skipped and the others still apply.
    if (auto g = compile_glob(text)) set.add(std::move(*g));
  };
  for (const std::string& m : masks) {
    const std::string mask(trim_unicode_space(m));
    if (mask.empty()) continue;
    add(mask);
    const bool has_slash = mask.find('/') != std::string::npos;
    if (!has_slash) add("**/" + mask);
    if (!has_slash && mask.find('*') == std::string::npos) add("**/" + mask + "/**");
  }
  // Nothing usable was given, so the caller gets nullopt instead of a set that matches nothing.
  if (set.empty()) return std::nullopt;
  return set;
}

}  // namespace paravonix::core
