#!/usr/bin/env bash
# get_summary_metrics on a 500,000-row catalog file against the sqlite3 tool running the same
# eleven statements on the same file; prints each one's time and peak memory (/usr/bin/time -v).
# Run after scripts/build; the build folder is build/ unless KESTRIX_BUILD_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${KESTRIX_BUILD_DIR:-build}/bench/kestrix_bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrix-bench-metrics-cli-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export KESTRIX_BENCH_METRICS_DB="$work/Kestrix Photos_catalog.db" KESTRIX_BENCH_METRICS_SQL="$work/metrics.sql"

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }

echo "== building the catalog and the statements file"
"$bench" --benchmark_filter='^BM_CatalogMetricsSqlite3Cli/' >/dev/null
echo "   $(du -h "$KESTRIX_BENCH_METRICS_DB" | cut -f1) catalog file"

echo "== engine: get_summary_metrics (10 runs, mean)"
/usr/bin/time -v -o "$work/engine.time" "$bench" --benchmark_filter='^BM_CatalogSummaryMetrics' | grep BM_
echo "   peak RSS of the benchmark process: $(peak "$work/engine.time") KiB"

echo "== sqlite3 tool: the same eleven statements (10 runs, mean; includes starting the tool)"
"$bench" --benchmark_filter='^BM_CatalogMetricsSqlite3Cli/' | grep BM_
echo "== sqlite3 tool alone, once"
/usr/bin/time -v -o "$work/cli.time" sqlite3 "$KESTRIX_BENCH_METRICS_DB" ".read '$KESTRIX_BENCH_METRICS_SQL'" >/dev/null
echo "   wall time: $(wall "$work/cli.time"), peak RSS: $(peak "$work/cli.time") KiB"
