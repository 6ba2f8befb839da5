#!/usr/bin/env bash
# scripts/setup's check of the versions the build relies on, run on made-up
# package states: dpkg-query answers from the table of each case, and the
# script engine's header is a file of the case's own. Each case lists the
# packages the check must name (on lines of their own, with the version it
# found) or none; anything else it says, or a wrong status, fails the case.
# Usage: setup_versions_test.sh [path of scripts/setup]
set -u
setup=${1:-$(dirname "$0")/../../scripts/setup}
# shellcheck source=/dev/null
source "$setup" || { echo "could not read $setup"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QJS_SRC_DIR=$work/quickjs-ng
mkdir -p "$QJS_SRC_DIR"

# The made-up states: "package=Status Version" lines; a package not listed
# is unknown to dpkg.
states=""
dpkg-query() {
  local pkg=${*: -1} line
  while IFS= read -r line; do
    [ "${line%%=*}" = "$pkg" ] && { printf '%s' "${line#*=}"; return 0; }
  done <<<"$states"
  echo "dpkg-query: no packages found matching $pkg" >&2
  return 1
}

header() {  # header MAJOR MINOR PATCH
  printf '#define QJS_VERSION_MAJOR %s\n#define QJS_VERSION_MINOR %s\n#define QJS_VERSION_PATCH %s\n' \
    "$1" "$2" "$3" >"$QJS_SRC_DIR/quickjs.h"
}

good_curl="libcurl4-openssl-dev=install ok installed 8.14.1-2+deb13u2~bpo13+1"
good_lexbor="liblexbor-dev=install ok installed 3.0.1-1"
good_qjs="qjs-src=install ok installed 0.17.0-1"

failures=0
# check NAME EXPECTED: EXPECTED is the lines the check must print, one per
# wrong package ("" when all is right), each a fragment its line holds.
check() {
  local name=$1 expected=$2 out status want count
  out=$(check_versions 2>&1)
  status=$?
  local ok=1
  if [ -z "$expected" ]; then
    [ $status -eq 0 ] && [ -z "$out" ] || ok=0
  else
    count=0
    while IFS= read -r want; do
      count=$((count + 1))
      grep -qF -- "setup: $want" <<<"$out" || ok=0
    done <<<"$expected"
    # One line per wrong package, then the count.
    [ $status -eq 1 ] || ok=0
    [ "$(grep -c '^setup: ' <<<"$out")" -eq $((count + 1)) ] || ok=0
    grep -qF "setup: $count of the packages the build relies on are not as needed" <<<"$out" || ok=0
  fi
  if [ $ok = 1 ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name (status $status)"
    echo "  expected: ${expected:-(nothing)}" | sed '2,$s/^/            /'
    echo "$out" | sed 's/^/  said: /'
    failures=$((failures + 1))
  fi
}

header 0 17 0
states="$good_curl
$good_lexbor
$good_qjs"
check "all as needed" ""

states="libcurl4-openssl-dev=install ok installed 7.88.1-10+deb12u14
$good_lexbor
$good_qjs"
check "Debian 12's own libcurl" \
  "libcurl4-openssl-dev is 7.88.1-10+deb12u14; the build needs 8.x"

states="$good_curl
$good_qjs"
check "no lexbor" "liblexbor-dev is not installed; the build needs lexbor 3.x"

states="$good_curl
liblexbor-dev=deinstall ok config-files 3.0.1-1
$good_qjs"
check "lexbor removed, its configuration kept" "liblexbor-dev is not installed"

states="$good_curl
$good_lexbor
qjs-src=install ok installed 0.18.0-1"
header 0 18 0
check "a newer qjs-src" "qjs-src is 0.18.0-1; the build's mends to the script engine fit 0.17.0-1 only
$QJS_SRC_DIR/quickjs.h says QuickJS-ng 0.18.0; qjs-src 0.17.0-1 has 0.17.0"

states="$good_curl
$good_lexbor
$good_qjs"
check "sources of another version under the right package" \
  "$QJS_SRC_DIR/quickjs.h says QuickJS-ng 0.18.0"
header 0 17 0

# Held packages (apt-mark hold) are installed all the same.
states="libcurl4-openssl-dev=hold ok installed 8.14.1-2+deb13u2~bpo13+1
liblexbor-dev=hold ok installed 3.0.1-1
qjs-src=hold ok installed 0.17.0-1"
check "held at the right versions" ""

states="libcurl4-openssl-dev=hold ok installed 7.88.1-10+deb12u14
$good_lexbor
qjs-src=hold ok installed 0.16.0-1"
check "held at wrong versions" "libcurl4-openssl-dev is 7.88.1-10+deb12u14
qjs-src is 0.16.0-1"

states="libcurl4-openssl-dev=install ok unpacked 8.14.1-2+deb13u2~bpo13+1
$good_lexbor
$good_qjs"
check "libcurl unpacked but not set up" "libcurl4-openssl-dev is not installed"

states=""
check "none of them" "libcurl4-openssl-dev is not installed
liblexbor-dev is not installed
qjs-src is not installed"

[ $failures -eq 0 ] || { echo "$failures cases failed"; exit 1; }
echo "every case passed"
