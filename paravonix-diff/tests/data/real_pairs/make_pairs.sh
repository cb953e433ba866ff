#!/usr/bin/env bash
# Makes real_pairs.tar.xz: pairs of two releases of one large JavaScript file each, from the npm registry (the
# typescript package, Apache-2.0; see LICENSE-typescript.txt). Run by hand once; the tests only read the archive.
# Usage: make_pairs.sh   (needs npm, xz; writes next to this script)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for v in 4.8.4 4.9.5 5.0.4 5.1.6; do
  npm pack --silent "typescript@$v" >/dev/null
  mkdir -p "$v" && tar xzf "typescript-$v.tgz" -C "$v"
done
mkdir pairs
lib() { echo "$1/package/lib/$2"; }
# name  left-release right-release file  line range kept (sed form; "" for all)
add() {
  if [ -n "$5" ]; then sed -n "$5p" "$(lib "$2" "$4")" >"pairs/$1.left"; sed -n "$5p" "$(lib "$3" "$4")" >"pairs/$1.right"
  else cp "$(lib "$2" "$4")" "pairs/$1.left"; cp "$(lib "$3" "$4")" "pairs/$1.right"; fi
}
add tsc-4.8-4.9 4.8.4 4.9.5 tsc.js ""                       # 107k/108k lines, scattered edits
add typescript-5.0-5.1 5.0.4 5.1.6 typescript.js "1,110000" # 110k lines each, many and large changes
add typingsInstaller-5.0-5.1 5.0.4 5.1.6 typingsInstaller.js "" # 36k/32k lines
add tsc-4.9-5.0 4.9.5 5.0.4 tsc.js "1,40000"                 # the module rewrite: nearly every line differs
cp "$(lib 5.1.6 ../LICENSE.txt)" "$here/LICENSE-typescript.txt"
tar cf - --sort=name --owner=0 --group=0 --mtime=@0 -C pairs . | xz -9e --lzma2=preset=9e,dict=64MiB >"$here/real_pairs.tar.xz"
ls -l "$here/real_pairs.tar.xz"
