#!/bin/sh
# Prints the program's figures: plain numbers for the notes, never assertions.
# Usage: bench.sh BUILD_DIR
set -eu
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
echo "== URL parser throughput (WHATWG conformance inputs, repeated)"
"$build/tools/url-bench" "$top/testdata/wpt-url/urltestdata.json"
