#pragma once
// Include and exclude masks: glob patterns compiled once per command and matched against relative
// paths and names. Matching is case-sensitive; "*" and "?" also match "/"; "\" is a separator, never
// an escape; "[...]" classes with ranges and "!"/"^" negation; "{a,b}" alternatives (nested, empty
// choices ignored); "**" as a whole component spans folders ("**/x", "a/**/b", "x/**"), elsewhere it
// is "*". A pattern matches the whole candidate only.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace paravonix::core {

namespace glob_detail {
struct Program;
}

// One compiled pattern.
class GlobPattern {
 public:
  // True when the whole candidate matches. The candidate is read as given: callers that take paths
  // from outside go through MaskSet, which turns "\" into "/" and bad UTF-8 into U+FFFD first.
  bool matches(std::string_view candidate) const;

 private:
  friend std::optional<GlobPattern> compile_glob(std::string_view pattern);
  friend class MaskSet;
  bool matches_clean(std::string_view candidate) const;  // candidate already folded
  enum class Shape : std::uint8_t { literal, anyDirLiteral, underDirLiteral, suffix, prefix, program };
  Shape shape_ = Shape::program;
  std::string text_;  // the literal part of the fast shapes
  std::shared_ptr<const glob_detail::Program> program_;
};

// None when the pattern is invalid (an unclosed "[", a reversed range, an unclosed "{", braces
// nested deeper than 32).
std::optional<GlobPattern> compile_glob(std::string_view pattern);

// An immutable set of patterns; shared read-only between threads.
class MaskSet {
 public:
  MaskSet() = default;  // matches nothing
  void add(GlobPattern pattern);
  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }
  // True when at least one pattern matches the candidate, after every "\" became "/" and text that is
  // not UTF-8 became U+FFFD.
  bool matches(std::string_view candidate) const;

 private:
  std::vector<GlobPattern> patterns_;
};

// Each mask trimmed of Unicode white space (blank ones skipped) becomes its own pattern, plus
// "**/{mask}" when it holds no "/", plus "**/{mask}/**" when it holds neither "/" nor "*". Invalid
// variants are dropped one by one, silently; none left gives no set.
std::optional<MaskSet> compile_mask_set(std::span<const std::string> masks);
inline bool mask_set_matches(const MaskSet& set, std::string_view candidate) { return set.matches(candidate); }

}  // namespace paravonix::core
