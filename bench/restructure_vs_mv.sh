#!/usr/bin/env bash
# The reference of BM_RestructureToMonthAndPlace: the same 10,000 moves made by a bash loop of
# `mv -n -- "$src" "$dst"`, the pairs taken from a run of ours, the target folders made beforehand,
# on a fresh copy of the fixture each run. Prints the wall time of each run and the peak memory of
# one mv (/usr/bin/time -v). Run after scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
work="$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-restructure-mv-XXXXXX")"
trap 'rm -rf "$work"' EXIT
KESTRIX_BENCH_RESTRUCTURE_PAIRS="$work" "$build/bench/kestrix_bench" \
  --benchmark_filter=BM_RestructureToMonthAndPlace >/dev/null 2>&1 || true
scratch="$work/scratch"
for run in 1 2 3; do
  rm -rf "$work/copy"
  cp -a "$work/fixture" "$work/copy"
  # The pairs name the scratch tree; the copy stands in for it.
  sed "s#$scratch#$work/copy#g" "$work/pairs.tsv" > "$work/pairs.copy.tsv"
  cut -f2 "$work/pairs.copy.tsv" | xargs -d '\n' -n 1 dirname | sort -u | xargs -d '\n' mkdir -p
  sync
  t0=$(date +%s.%N)
  while IFS=$'\t' read -r src dst; do
    mv -n -- "$src" "$dst"
  done < "$work/pairs.copy.tsv"
  t1=$(date +%s.%N)
  python3 -c "print(f'run $run: mv -n loop, $(wc -l < "$work/pairs.copy.tsv") files: {($t1-$t0)*1000:.1f} ms')"
done
rm -rf "$work/copy"
cp -a "$work/fixture" "$work/copy"
sed "s#$scratch#$work/copy#g" "$work/pairs.tsv" > "$work/pairs.copy.tsv"
IFS=$'\t' read -r src dst < "$work/pairs.copy.tsv"
mkdir -p "$(dirname "$dst")"
/usr/bin/time -v -o "$work/mv.time" mv -n -- "$src" "$dst"
echo "peak RSS of one mv: $(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/mv.time") KiB"
