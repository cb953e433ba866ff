#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quick when everything is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  # node and npm may come from outside Debian on a developer machine; the commands are what counts
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f "$root/ui/package-lock.json" ]]; then
  stamp="$root/ui/node_modules/.paravonix-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$root/ui/package-lock.json" "$stamp"; then
    (cd "$root/ui" && npm ci --no-audit --no-fund)
    cp "$root/ui/package-lock.json" "$stamp"
  fi
fi
