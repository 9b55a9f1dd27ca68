#!/usr/bin/env bash
# The reference of BM_RollbackBatchRevert: the same 10,000 files of 4 KiB moved back with
# `mv -n -t <source folder>`, one mv per source folder, on a fresh copy of the fixture. Prints the
# wall time of each run and the peak memory of one mv (/usr/bin/time -v). Run after scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
work="$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-rollback-mv-XXXXXX")"
trap 'rm -rf "$work"' EXIT
KESTRIX_BENCH_ROLLBACK_LAYOUT="$work/fixture" "$build/bench/kestrix_bench" \
  --benchmark_filter=BM_RollbackBatchRevert >/dev/null 2>&1 || true
for run in 1 2 3; do
  rm -rf "$work/copy"
  cp -a "$work/fixture" "$work/copy"
  sync
  t0=$(date +%s.%N)
  for k in $(seq 0 99); do
    mv -n -t "$work/copy/src/$k" "$work/copy/dest/Kestrix Photos/2024/$k/"*
  done
  t1=$(date +%s.%N)
  python3 -c "print(f'run $run: mv -n -t, 100 folders, 10000 files: {($t1-$t0)*1000:.1f} ms')"
done
# Peak memory of one mv of a folder, measured apart so the timing above carries no wrapper.
rm -rf "$work/copy"
cp -a "$work/fixture" "$work/copy"
/usr/bin/time -v -o "$work/mv.time" mv -n -t "$work/copy/src/0" "$work/copy/dest/Kestrix Photos/2024/0/"*
echo "peak RSS of one mv: $(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/mv.time") KiB"
