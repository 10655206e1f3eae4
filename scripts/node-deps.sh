#!/bin/sh
# Installs the tests' tools from the npm registry exactly as tests/package-lock.json pins them
# (`npm ci`), unless what tests/node_modules holds already matches the lock: then nothing is
# fetched, so a machine without network passes once they are there.
set -eu
tests=$(cd "$(dirname "$0")/../tests" && pwd)
command -v npm >/dev/null || { echo "node-deps.sh: npm is missing (make deps installs it)" >&2; exit 2; }
if node -e '
    const fs = require("fs"), path = require("path");
    const lock = JSON.parse(fs.readFileSync(path.join(process.argv[1], "package-lock.json"), "utf8"));
    for (const [where, pinned] of Object.entries(lock.packages)) {
        if (!where) continue;
        const manifest = path.join(process.argv[1], where, "package.json");
        if (!fs.existsSync(manifest) || JSON.parse(fs.readFileSync(manifest, "utf8")).version !== pinned.version)
            process.exit(1);
    }' "$tests"; then
    exit 0
fi
cd "$tests"
npm ci --no-audit --no-fund
