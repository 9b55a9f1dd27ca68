#!/usr/bin/env bash
# A resumed photo ingest against a fresh one, on the same warm folder.
#
# The folder: KESTRIX_BENCH_PHOTO_COUNT (default 5000) camera JPEGs of KESTRIX_BENCH_PHOTO_SIZE
# (default 800x600) with EXIF date, camera, exposure block and GPS position, made by the ingest
# driver and read once before the first run (warm cache).
#
# Fresh: the windowless driver, a copying run with layout 3 into an empty destination.
# Resumed: the same run into a second destination, killed with SIGKILL once half the photos are
# journalled (its early copies then leave staging files in the library, and its last group's
# photos may be journalled without catalog rows), then resumed from its catalog and manifest: the
# rows of the journalled photos, the staging sweep, the incremental skip and the rest of the walk.
#
# Prints both wall times and peak memory (/usr/bin/time -v), the staging files the kill left and
# the photos each library holds. Run after scripts/build; the build folder is build/ unless
# KESTRIX_BUILD_DIR says otherwise (KESTRIX_DRIVER names another driver binary); the work folder
# lives in $KESTRIX_BENCH_DIR (default: the build folder) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
driver="${KESTRIX_DRIVER:-$build/tests/ingest/photo_ingest/driver/photo_ingest_driver}"
count="${KESTRIX_BENCH_PHOTO_COUNT:-5000}"
size="${KESTRIX_BENCH_PHOTO_SIZE:-800x600}"
[ -x "$driver" ] || { echo "build the driver first: scripts/build"; exit 1; }
mkdir -p "${KESTRIX_BENCH_DIR:-$build}"
work="$(cd "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-resume-XXXXXX")" && pwd)"
trap 'rm -rf "$work"' EXIT

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
files_in() { if [ -d "$1" ]; then find "$1" -type f -iname '*.jpg' | wc -l; else echo 0; fi; }
lines_in() { if [ -f "$1" ]; then grep -c $'\r$' "$1" || true; else echo 0; fi; }

"$driver" generate --dir "$work/src" --count "$count" --size "$size" --exposure-tags >/dev/null
find "$work/src" -type f -exec cat {} + >/dev/null
echo "== $(files_in "$work/src") source photos of $size in $(find "$work/src" -mindepth 1 -type d | wc -l) folders"

/usr/bin/time -v -o "$work/fresh.time" "$driver" run --src "$work/src" --dst "$work/fresh" \
  --manifest "$work/fresh.jsonl" --copy --layout 3 >"$work/fresh.out" 2>"$work/fresh.err"
echo "   fresh:    $(wall "$work/fresh.time") wall, peak RSS $(peak "$work/fresh.time") KiB," \
     "$(files_in "$work/fresh/Kestrix Photos") photos in the library"

history="$work/resumed/Kestrix History"
mkdir -p "$history"
m1="$history/manifest_20260101_000001.jsonl"
"$driver" run --src "$work/src" --dst "$work/resumed" --manifest "$m1" --copy --layout 3 \
  >"$work/killed.out" 2>"$work/killed.err" &
pid=$!
while kill -0 "$pid" 2>/dev/null && [ "$(lines_in "$m1")" -lt $((count / 2)) ]; do sleep 0.05; done
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
leftovers=$(find "$work/resumed" -name '*.staging_*' | wc -l)
echo "   killed:   after $(lines_in "$m1") manifest lines; $leftovers staging file(s) left in the library"

/usr/bin/time -v -o "$work/resume.time" "$driver" run --src "$work/src" --dst "$work/resumed" \
  --manifest "$work/resume.jsonl" --copy --layout 3 --resume --resume-manifest "$m1" \
  >"$work/resume.out" 2>"$work/resume.err"
echo "   resumed:  $(wall "$work/resume.time") wall, peak RSS $(peak "$work/resume.time") KiB," \
     "$(files_in "$work/resumed/Kestrix Photos") photos in the library," \
     "$(find "$work/resumed" -name '*.staging_*' | wc -l) staging file(s) left"
grep -h '🧹\|📇' "$work/resume.err" | sed 's/^/             /' || true
