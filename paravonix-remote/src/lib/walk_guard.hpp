#pragma once
// The checks a folder walk makes before it lists the next folder, and the breadth-first walk the protocols share.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/core/paths.hpp"
#include "paravonix/remote/remote_fs.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote::detail {

// `depth` is the number of levels the folder lies below the listed one; `shown` names it in the text.
inline std::optional<std::string> walk_stop(const RemoteLimits& limits, std::uint32_t depth, std::string_view shown) {
  if (limits.cancelled()) return std::string(msg::kCancelled);
  if (limits.past_deadline()) return msg::fill(msg::kOperationLimit, msg::seconds_text(limits.operation));
  const std::uint32_t cap = std::max<std::uint32_t>(1, limits.walk_depth);
  if (depth >= cap) return msg::fill(msg::kWalkTooDeep, std::to_string(cap), shown);
  return std::nullopt;
}

// The deadline of the operation under way on one client: the outermost operation sets it and clears it at its end,
// so the requests of a walk share one overall limit.
class OperationScope {
 public:
  OperationScope(std::optional<std::chrono::steady_clock::time_point>& slot, std::chrono::milliseconds limit)
      : slot_(slot), owner_(!slot) {
    if (owner_) slot_ = std::chrono::steady_clock::now() + limit;
  }
  ~OperationScope() {
    if (owner_) slot_.reset();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point>& slot_;
  bool owner_;
};

inline RemoteLimits with_deadline(const RemoteLimits& limits,
                                  const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  RemoteLimits l = limits;
  l.deadline = deadline;
  return l;
}

// The limits of an operation that starts now, unless an enclosing one set its deadline already.
inline RemoteLimits for_operation(const RemoteLimits& limits) {
  RemoteLimits l = limits;
  if (!l.deadline) l.deadline = std::chrono::steady_clock::now() + l.operation;
  return l;
}

// A shown name that no name in `used` has (and adds it there): `shown`, else `shown (k)` for the first free k from
// `k`, stepping by `step`.
inline std::string unique_shown(const std::string& shown, std::set<std::string>& used, std::size_t k, std::size_t step) {
  std::string out = shown;
  for (; !used.insert(out).second; k += step) out = shown + " (" + std::to_string(k) + ")";
  return out;
}

// Appends the refused entries to `kept`, each under a shown name that no name in `used` has (and adds it there).
inline void append_refused(std::vector<RemoteEntry>& kept, std::vector<RemoteEntry>& refused, std::set<std::string>& used) {
  std::size_t n = 0;
  for (auto& e : refused) {
    ++n;
    e.relPath = unique_shown(e.relPath, used, n, refused.size());
    e.isDir = false;
    kept.push_back(std::move(e));
  }
}

// A name listed twice in one folder cannot tell which entry a path means: its first is an error entry and the
// others go. Names are compared by their bytes. Refused names get shown names no listed entry has.
inline void mark_refusals(std::vector<RemoteEntry>& entries) {
  std::map<std::string, std::size_t> count;
  for (const auto& e : entries)
    if (!e.error) ++count[e.relPath];
  // The names that stay usable; a twice-listed name is shown, never used as a path.
  std::set<std::string> used;
  for (const auto& [name, n] : count)
    if (n == 1) used.insert(name);
  std::set<std::string> doubled;
  std::vector<RemoteEntry> kept, refused;
  kept.reserve(entries.size());
  for (auto& e : entries) {
    if (e.error) {
      refused.push_back(std::move(e));
      continue;
    }
    if (count[e.relPath] > 1) {
      if (!doubled.insert(e.relPath).second) continue;
      RemoteEntry d;
      const std::string shown = core::refused_name_display(e.relPath);
      d.error = core::refused_name_text(shown, "重复列出", "listed more than once");
      d.relPath = unique_shown(shown, used, doubled.size(), count.size() + 1);
      kept.push_back(std::move(d));
      continue;
    }
    kept.push_back(std::move(e));
  }
  append_refused(kept, refused, used);
  entries = std::move(kept);
}

// Lists `root` and the folders below it, breadth first, with paths relative to `root`. `list(folder)` lists one
// folder (named `root` joined with the relative path); `shown(folder)` names it in a stop's text.
template <typename List, typename Shown>
RemoteResult<std::vector<RemoteEntry>> walk_folders(const RemoteLimits& limits, const std::string& root,
                                                    std::optional<std::uint32_t> max_depth, List&& list,
                                                    Shown&& shown) {
  std::vector<RemoteEntry> out;
  std::deque<std::pair<std::string, std::uint32_t>> queue{{std::string(), 0}};
  while (!queue.empty()) {
    auto [rel, depth] = std::move(queue.front());
    queue.pop_front();
    if (max_depth && depth > *max_depth) continue;
    const std::string folder = join_remote_path(root, rel);
    if (auto stop = walk_stop(limits, depth, shown(folder))) return std::unexpected(std::move(*stop));
    auto entries = list(folder);
    if (!entries) return std::unexpected(entries.error());
    mark_refusals(*entries);
    for (auto& e : *entries) {
      if (out.size() >= kRemoteListCap) return out;
      e.relPath = rel.empty() ? e.relPath : rel + "/" + e.relPath;
      if (e.isDir && !(max_depth && depth >= *max_depth)) queue.emplace_back(e.relPath, depth + 1);
      out.push_back(std::move(e));
    }
    if (limits.on_listed) limits.on_listed(out.size());
  }
  return out;
}

}  // namespace paravonix::remote::detail
