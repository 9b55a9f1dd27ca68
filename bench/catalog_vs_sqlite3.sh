#!/usr/bin/env bash
# Registers 100,000 files in a catalog through the engine and has the sqlite3 tool write the same
# rows in one transaction on the same schema and pragmas; prints each one's wall time and peak
# memory (/usr/bin/time -v). Run after scripts/build; the build folder is build/ unless
# KESTRIX_BUILD_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${KESTRIX_BUILD_DIR:-build}/bench/kestrix_bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrix-bench-cli-XXXXXX")"
trap 'rm -rf "$work"' EXIT

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }

echo "== engine: register_processed (3 runs, mean)"
/usr/bin/time -v -o "$work/engine.time" "$bench" --benchmark_filter='^BM_CatalogRegisterProcessed/' \
  --benchmark_format=console | grep BM_
echo "   peak RSS of the benchmark process: $(peak "$work/engine.time") KiB"

echo "== sqlite3 tool: same rows, one BEGIN...COMMIT (3 runs, mean; includes starting the tool)"
KESTRIX_BENCH_CATALOG_SCRIPT="$work/rows.sql" "$bench" --benchmark_filter='^BM_CatalogSqlite3Cli/' | grep BM_
echo "== sqlite3 tool alone, once"
/usr/bin/time -v -o "$work/cli.time" sqlite3 "$work/cli_catalog.db" ".read '$work/rows.sql'" >/dev/null
echo "   wall time: $(wall "$work/cli.time"), peak RSS: $(peak "$work/cli.time") KiB"
