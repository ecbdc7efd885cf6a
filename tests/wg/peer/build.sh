#!/usr/bin/env bash
# Builds the WireGuard test peer (main.go here) from Debian's Go sources of
# wireguard-go and gVisor, offline and without root, into a cache folder, and
# prints the program's path. Idempotent: a build of the same source is reused.
#   cache: $TALLOX_CACHE, else $XDG_CACHE_HOME/tallox, else ~/.cache/tallox
# Needs the packages golang-go, golang-golang.zx2c4-wireguard-dev and
# golang-gvisor-gvisor-dev (scripts/install-deps test).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${TALLOX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tallox}"
sum=$(sha256sum "$here/main.go" | cut -c1-16)
out="$cache/wgpeer-$sum/wgpeer"
if [[ ! -x "$out" ]]; then
  mkdir -p "$cache/wgpeer-$sum"
  # one build at a time, even when several test runs start together
  exec 9>"$cache/wgpeer.lock"
  flock 9
  if [[ ! -x "$out" ]]; then
    src="$cache/wgpeer-$sum/src"
    mkdir -p "$src"
    cp "$here/main.go" "$src/main.go"
    (cd "$src" && GOPATH=/usr/share/gocode GO111MODULE=off GOFLAGS= \
      GOCACHE="$cache/gocache" go build -o "$out.tmp" .) >&2
    mv "$out.tmp" "$out"
  fi
fi
echo "$out"
