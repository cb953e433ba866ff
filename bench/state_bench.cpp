// Workspace state on large inputs: appends to and verification of a nearly full audit log, and a store with
// many sessions written and read back.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/session_store.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;

namespace {

// Three groups of benchmarks share these helpers. The audit pair builds a large chained log and
// then appends to it or verifies it; the store benchmark saves and reads many sessions; the import
// pair merges the same sessions in one batch or one at a time. Those that touch the disk work in
// their own temporary directory and remove it afterwards, while the imports stay in memory. Inputs
// are built before the timed loops.
fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "pv-state-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// A chained log just under the rotation size.
fs::path big_audit_log(const fs::path& dir) {
  const fs::path f = dir / "audit.jsonl";
  // The library writes the first entry, which is read back as the pattern for the rest. Writing
  // the others directly avoids a full append for each line.
  append_audit_entry_to(f, "save_text", "ok", {"/seed"}, "bytes=1, lines=1");
  auto e = *read_last_audit_entry(f);
  std::string text = json::to_json(e) + "\n";
  // Append mode keeps that first entry. text mirrors the file's contents only to track its size,
  // and the stream is flushed when it closes on return.
  std::ofstream out(f, std::ios::binary | std::ios::app);
  while (text.size() < kAuditRotateBytes - 4096) {
    e.seq += 1;
    // The order matters: the old hash moves to prevHash before it is replaced, and the new hash is
    // computed last, once the other fields have their final values.
    e.prevHash = e.entryHash;
    e.targets = {"/data/project/file-" + std::to_string(e.seq) + ".txt"};
    e.entryHash = compute_audit_entry_hash(e);
    std::string line = json::to_json(e) + "\n";
    out << line;
    text += line;
  }
  return f;
}

void BM_AuditAppendToFullLog(benchmark::State& state) {
  const fs::path dir = temp_dir();
  const fs::path f = big_audit_log(dir);
  // The log is not reset between iterations, so it grows by one entry each time.
  for (auto _ : state) append_audit_entry_to(f, "delete_path", "ok", {"/x"}, "permanent=false");
  fs::remove_all(dir);
}
BENCHMARK(BM_AuditAppendToFullLog)->Unit(benchmark::kMicrosecond);

void BM_AuditVerifyFullLog(benchmark::State& state) {
  const fs::path dir = temp_dir();
  const fs::path f = big_audit_log(dir);
  for (auto _ : state) benchmark::DoNotOptimize(verify_audit_log(f));
  // The size must be read before the directory is removed, since file_size throws when the file is
  // missing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(f)));
  fs::remove_all(dir);
}
BENCHMARK(BM_AuditVerifyFullLog)->Unit(benchmark::kMillisecond);

void BM_StoreSaveAndRead(benchmark::State& state) {
  const fs::path dir = temp_dir();
  SessionStoreData s;
  for (int i = 0; i < state.range(0); ++i) {
    SavedSession x;
    x.id = new_uuid_text();
    // The name includes non-ASCII text, so the store also handles multi-byte characters.
    x.name = "会话 " + std::to_string(i);
    x.kind = SessionKind::folderCompare;
    x.leftPath = "/srv/left/" + std::to_string(i);
    x.rightPath = "/srv/right/" + std::to_string(i);
    x.optionsJson = json::Value::object({{"mode", "content"}, {"depth", i}});
    s.sessions.push_back(std::move(x));
  }
  // Saving and reading are timed as one figure. From the second iteration on, the save meets the
  // store left by the one before.
  for (auto _ : state) {
    (void)save_session_store(s, dir);
    benchmark::DoNotOptimize(read_session_store(dir));
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StoreSaveAndRead)->Arg(10000)->Unit(benchmark::kMillisecond);

// Merging imported sessions into a store that already holds as many: the batch against one upsert after
// another, at 1,000 to 16,000 sessions (the batch grows linearly, the one-by-one way with the square).
std::vector<SavedSession> sessions_named(const char* prefix, int n) {
  std::vector<SavedSession> out;
  for (int i = 0; i < n; ++i) {
    SavedSession x;
    // The ids come from the prefix and the index, so "old-0" and "new-0" never clash and every
    // incoming session is an addition, not an update.
    x.id = std::string(prefix) + std::to_string(i);
    x.name = x.id;
    x.kind = SessionKind::textCompare;
    out.push_back(std::move(x));
  }
  return out;
}

void BM_ImportSessionsBatch(benchmark::State& state) {
  SessionStoreData base;
  base.sessions = sessions_named("old-", static_cast<int>(state.range(0)));
  const auto incoming = sessions_named("new-", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The merge changes the store, so each iteration needs a fresh copy; otherwise the second
    // would find the new ids already there. The copy is timed here and in the one-by-one version
    // alike.
    SessionStoreData s = base;
    upsert_saved_sessions(s, incoming);
    benchmark::DoNotOptimize(s.sessions.data());
  }
}
// Each size is four times the last, so linear growth shows as about 4 times the time and quadratic
// growth as about 16 times.
BENCHMARK(BM_ImportSessionsBatch)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

void BM_ImportSessionsOneByOne(benchmark::State& state) {
  SessionStoreData base;
  base.sessions = sessions_named("old-", static_cast<int>(state.range(0)));
  const auto incoming = sessions_named("new-", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SessionStoreData s = base;
    // The store grows by one with each call, from 16,000 to 32,000 sessions at the largest size.
    for (const auto& x : incoming) upsert_saved_session(s, x);
    benchmark::DoNotOptimize(s.sessions.data());
  }
}
BENCHMARK(BM_ImportSessionsOneByOne)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
