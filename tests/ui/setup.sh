#!/usr/bin/env bash
# Installs the browser tests' npm dependencies (playwright-core, pinned in
# package-lock.json) into tests/ui/node_modules. Idempotent: does nothing when
# the installed tree already matches the lock file. The browser itself is the
# system Chromium (Debian package "chromium"); nothing is downloaded for it.
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [[ -f node_modules/.package-lock.json ]] && cmp -s <(node -e '
  const l = require("./package-lock.json").packages;
  const i = require("./node_modules/.package-lock.json").packages;
  const pick = (p) => JSON.stringify(Object.keys(p).filter((k) => k).sort().map((k) => [k, p[k].version]));
  process.stdout.write(pick(l) === pick(i) ? "same" : "differs");
') <(printf same); then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
