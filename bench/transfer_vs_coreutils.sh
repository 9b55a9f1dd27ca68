#!/usr/bin/env bash
# A verified move of a 1 GiB file through the engine against the same guarantee made with
# standard tools in the same folder: sha256sum SRC; cp SRC DST; sync DST; the copy read back from
# the device (dd iflag=direct) through sha256sum. The source is evicted from the page cache before
# every run of either. Prints wall times and peak memory (/usr/bin/time -v). Run after
# scripts/build; the build folder is build/ unless KESTRIX_BUILD_DIR says otherwise; the file
# lives in $KESTRIX_BENCH_DIR (default: the build folder) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
bench="$build/bench/kestrix_bench"
work="$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-transfer-XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/src.bin"
dst="$work/dst.bin"

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
evict() { sync "$1"; dd if="$1" iflag=nocache count=0 status=none; }
secs() { python3 -c "import time; print(time.monotonic())"; }

head -c 1073741824 /dev/urandom >"$src"
sync "$src"

echo "== reference: sha256sum SRC; cp SRC DST; sync DST; dd iflag=direct DST | sha256sum"
for run in 1 2; do
  rm -f "$dst"
  evict "$src"
  t0=$(secs)
  /usr/bin/time -v -o "$work/sum.time" sha256sum "$src" >/dev/null
  t1=$(secs)
  /usr/bin/time -v -o "$work/cp.time" cp "$src" "$dst"
  t2=$(secs)
  sync "$dst"
  t3=$(secs)
  /usr/bin/time -v -o "$work/dd.time" bash -c "dd if='$dst' iflag=direct bs=4M status=none | sha256sum >/dev/null"
  t4=$(secs)
  python3 - "$t0" "$t1" "$t2" "$t3" "$t4" "$run" <<'PY'
import sys
t = [float(x) for x in sys.argv[1:6]]
print(f"   run {sys.argv[6]}: total {t[4]-t[0]:.2f} s = sha256sum {t[1]-t[0]:.2f} + cp {t[2]-t[1]:.2f}"
      f" + sync {t[3]-t[2]:.2f} + read-back {t[4]-t[3]:.2f}")
PY
  echo "   peak RSS: sha256sum $(peak "$work/sum.time") KiB, cp $(peak "$work/cp.time") KiB," \
       "dd|sha256sum $(peak "$work/dd.time") KiB"
done
rm -f "$dst"

echo "== ours: verified move (full digest), each read-back method (0 = drop cache, 1 = O_DIRECT)"
KESTRIX_BENCH_TRANSFER_FILE="$src" /usr/bin/time -v -o "$work/move.time" "$bench" \
  --benchmark_filter='^BM_VerifiedMove/' --benchmark_repetitions=2 --benchmark_report_aggregates_only=false \
  | grep BM_ || true
echo "   peak RSS of the benchmark process: $(peak "$work/move.time") KiB"
echo "== ours, split: copy+hash, sync, verify"
KESTRIX_BENCH_TRANSFER_FILE="$src" /usr/bin/time -v -o "$work/steps.time" "$bench" \
  --benchmark_filter='^BM_VerifiedCopySteps/' | grep BM_ || true
echo "   peak RSS of the benchmark process: $(peak "$work/steps.time") KiB"
