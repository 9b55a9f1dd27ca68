#!/usr/bin/env bash
# The bit-rot audit of a generated collection (about 2,000 files, 64 KiB to 32 MiB, ~640 MiB)
# against sha256sum of the same files (xargs -0 over the list), side by side, with the same cache
# state: the files are read once before either is timed, so both run from the page cache. Prints
# wall times and peak memory (/usr/bin/time -v). Run after scripts/build; the build folder is
# build/ unless KESTRIX_BUILD_DIR says otherwise; the collection lives in $KESTRIX_BENCH_DIR
# (default: the build folder) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
bench="$build/bench/kestrix_bench"
work="$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-bitrot-XXXXXX")"
trap 'rm -rf "$work"' EXIT
peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }

export KESTRIX_BITROT_BENCH_DIR="$work"
echo "== generating the collection"
"$bench" --benchmark_filter=BM_BitrotAuditCollection --benchmark_min_time=0 >/dev/null
find "$work/Kestrix media" -type f -name '*.jpg' -print0 >"$work/list"
xargs -0 cat <"$work/list" >/dev/null  # warm: both read from the page cache

for run in 1 2; do
  echo "== run $run: sha256sum (xargs -0)"
  /usr/bin/time -v -o "$work/sum.time" bash -c "xargs -0 sha256sum <'$work/list' >/dev/null"
  echo "   wall $(wall "$work/sum.time"), peak RSS $(peak "$work/sum.time") KiB"
  echo "== run $run: audit (engine and report)"
  /usr/bin/time -v -o "$work/audit.time" "$bench" --benchmark_filter=BM_BitrotAuditCollection
  echo "   whole process: wall $(wall "$work/audit.time") (3 audits), peak RSS $(peak "$work/audit.time") KiB"
done
