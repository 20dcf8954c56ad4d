#!/usr/bin/env bash
# `make conformance`: installs the pinned client libraries into the build tree and drives both
# simulators through them. usage: conformance/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: nodejs npm"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nodejs npm
  else
    echo "Node is missing. Run:"; echo "  sudo apt-get install -y nodejs npm"; exit 1
  fi
fi

work="$build/conformance"
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/driver.js" "$work/"
# A fresh install only when the lock changed since the last one.
if ! cmp -s "$here/package-lock.json" "$work/node_modules/.installed-lock" 2>/dev/null; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$work/node_modules/.installed-lock"
fi

keybase="$build/sim/keybase"
[ -f "$keybase" ] || keybase="$build/sim/bin/keybase"
exec node "$work/driver.js" "$keybase" "$build/sim/tesla-sim"
