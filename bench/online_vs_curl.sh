#!/usr/bin/env bash
# Sign-in and update check through paravonix-invoke against the TLS fake service, median of 20, beside curl
# making the same requests (authorize, login, token; manifest, release feed). Prints the ratios.
# Usage: bench/online_vs_curl.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
invoke=$build/bin/paravonix-invoke
tmp=$(mktemp -d)
home=$tmp/home
mkdir -p "$home"
/usr/bin/python3 "$root/app/tests/fake/fake_service.py" "$tmp" & fake=$!
trap 'kill $fake 2>/dev/null; wait $fake 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 200); do [[ -f $tmp/port ]] && break; sleep 0.05; done
origin=https://127.0.0.1:$(cat "$tmp/port")
ca=$tmp/ca.pem
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
export PARAVONIX_TEST_SERVICE_ORIGIN=$origin PARAVONIX_TEST_CA_FILE=$ca
unset DBUS_SESSION_BUS_ADDRESS
curl -s --cacert "$ca" -X POST "$origin/__control" -d '{"manifest":"{\"version\":\"1.4.0\"}","feed_latest":"{\"tag_name\":\"v1.4.5\"}"}' >/dev/null

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours_signin() { echo '{"account":"kim","password":"pw-123456"}' | "$invoke" login_kivo_account_cmd >/dev/null; }
curl_signin() {
  local challenge state csrf code
  challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM
  state=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  csrf=$(curl -s --cacert "$ca" -D - -o /dev/null "$origin/auth/authorize?client_id=paravonix-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A41890%2Fcallback&response_type=code&scope=openid+profile+email+offline_access&code_challenge=$challenge&code_challenge_method=S256&state=$state&prompt=login" | sed -n 's/.*kivo_auth_csrf=\([^;]*\);.*/\1/p')
  code=$(curl -s --cacert "$ca" -H "Cookie: kivo_auth_csrf=$csrf" -H 'Content-Type: application/json' \
    -d "{\"account\":\"kim\",\"client_id\":\"paravonix-desktop\",\"code_challenge\":\"$challenge\",\"csrf_token\":\"$csrf\",\"password\":\"pw-123456\",\"redirect_uri\":\"http://127.0.0.1:41890/callback\",\"scope\":\"openid profile email offline_access\",\"state\":\"$state\"}" \
    "$origin/auth/login" | sed -n 's/.*code=\([^&"]*\).*/\1/p')
  curl -s --cacert "$ca" -H 'Content-Type: application/json' \
    -d "{\"client_id\":\"paravonix-desktop\",\"code\":\"$code\",\"code_verifier\":\"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk\",\"grant_type\":\"authorization_code\",\"redirect_uri\":\"http://127.0.0.1:41890/callback\"}" \
    "$origin/auth/token" | grep -q access_token
}
ours_check() { "$invoke" check_for_update_cmd '{}' >/dev/null; }
curl_check() {
  curl -s --cacert "$ca" -H 'Accept: application/json' -H 'Cache-Control: no-cache' "$origin/downloads/paravonix/latest.json?t=$(date +%s)" >/dev/null
  curl -s --cacert "$ca" -H 'Accept: application/vnd.github+json' "$origin/repos/paravonix/paravonix/releases/latest" >/dev/null
}

measure() {
  local fn=$1
  for _ in $(seq 20); do
    local t0; t0=$(now); $fn; echo $(( $(now) - t0 ))
  done | median
}
ours_signin || { echo "sign-in through paravonix-invoke failed"; exit 1; }
curl_signin || { echo "sign-in through curl failed"; exit 1; }
for pair in signin check; do
  a=$(measure ours_$pair); b=$(measure curl_$pair)
  awk -v n=$pair -v a=$a -v b=$b 'BEGIN {printf "%-7s ours %.1f ms  curl %.1f ms  ratio %.2fx (target <= 1.5x)\n", n, a/1e6, b/1e6, a/b}'
done
