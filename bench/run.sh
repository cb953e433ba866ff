#!/usr/bin/env bash
# Builds and runs every benchmark, then the comparison with git and GNU diff. Run by hand; never part of the tests.
# Usage: bench/run.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build"
for b in "$build"/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  if [[ $(basename "$b") == startup_bench && -z "${DISPLAY:-}" ]]; then
    xvfb-run -a dbus-run-session "$b" || true
  else
    "$b"
  fi
done
echo "== table_vs_peers"
"$root/bench/table_vs_peers.sh" "$build"
echo "== table view (first rows after a 100,000-row result)"
(cd "$root/ui" && node e2e/bench-table-view.mjs "$build/bin/paravonix") || true
[[ -x "$build/bench/remote_sftp_bench" ]] && echo "(remote_sftp_bench above: SFTP read and connection test against sftp -b)"
echo "== diff_vs_git"
"$root/bench/diff_vs_git.sh" "$build"
echo "== cli_vs_diff"
"$root/bench/cli_vs_diff.sh" "$build"
echo "== startup_vs_peers (a two-file compare against diff -q, --version against git --version)"
"$root/bench/startup_vs_peers.sh" "$build"
echo "== cli_patch_merge"
"$root/bench/cli_patch_merge.sh" "$build"
echo "== cli_kept_lines (stray byte and mixed ends against valid inputs; GNU patch, git merge-file)"
"$root/bench/cli_kept_lines.sh" "$build"
echo "== real_pairs_vs_peers"
"$root/bench/real_pairs_vs_peers.sh" "$build"
echo "== image_vs_imagemagick"
"$root/bench/image_vs_imagemagick.sh" "$build"
echo "== folder_vs_peers"
"$root/bench/folder_vs_peers.sh" "$build"
echo "== archive_vs_peers (zip against unzip -tqq, tar.gz against tar -dzf, zip scaling)"
"$root/bench/archive_vs_peers.sh" "$build"
echo "== hex_vs_cmp"
"$root/bench/hex_vs_cmp.sh" "$build"
echo "== text_view_bench"
(cd "$root" && [[ -d ui/node_modules ]] && npm --prefix ui run --silent build >/dev/null && cmake --build "$build" && node bench/text_view_bench.mjs "$build") || echo "text_view_bench skipped (needs ui/node_modules, chromium, Xvfb)"
echo "== text_view_window"
"$root/bench/text_view_window.sh" "$build"
echo "== git_vs_git"
"$root/bench/git_vs_git.sh" "$build"
echo "== sync_vs_rsync"
"$root/bench/sync_vs_rsync.sh" "$build"
echo "== trash_vs_gio (a wholly deleted folder, and names already in the Trash many times, against gio trash)"
"$root/bench/trash_vs_gio.sh" "$build"
echo "== patch_view_bench"
(cd "$root" && [[ -d ui/node_modules ]] && node bench/patch_view_bench.mjs "$build") || echo "patch_view_bench skipped (needs ui/node_modules, chromium, Xvfb)"
echo "== folder_sync_view_bench"
(cd "$root" && [[ -d ui/node_modules ]] && node bench/folder_sync_view_bench.mjs "$build") || echo "folder_sync_view_bench skipped (needs ui/node_modules, chromium, Xvfb, rsync)"
echo "== online_vs_curl"
"$root/bench/online_vs_curl.sh" "$build"
echo "== folder_view_bench"
(cd "$root" && [[ -d ui/node_modules ]] && npm --prefix ui run --silent build >/dev/null && cmake --build "$build" && node bench/folder_view_bench.mjs "$build") || echo "folder_view_bench skipped (needs ui/node_modules, chromium, Xvfb)"
echo "== folder_view_window"
"$root/bench/folder_view_window.sh" "$build"
echo "== workbook_read_bench (readWorkbook in chromium against openpyxl's read-only load)"
(cd "$root" && [[ -d ui/node_modules ]] && /usr/bin/python3 -c 'import openpyxl' 2>/dev/null && node bench/workbook_read_bench.mjs) || echo "workbook_read_bench skipped (needs ui/node_modules, chromium, python3-openpyxl)"
echo "== diff_texts_web_bench (diffTextsWeb in chromium against paravonix-invoke diff_texts_cmd)"
(cd "$root" && [[ -d ui/node_modules ]] && node bench/diff_texts_web_bench.mjs "$build") || echo "diff_texts_web_bench skipped (needs ui/node_modules, chromium)"
