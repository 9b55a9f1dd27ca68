#!/usr/bin/env bash
# Peak memory of a photos Phase 1 run on the real main window (kestrix_run_driver under Xvfb),
# for 12 MP photos without camera data (each takes the inspector's full-size decode) at two
# counts, and for the smaller count tagged as camera photos (decoded at an eighth of the size).
# The peak must not grow with the count: the pictures live only while their pool task runs, and
# what the run keeps per file is a small record; it grows with the indexing pool's size (2 threads
# on a disk measured slow, up to 8 on a fast one), about one decoded picture per thread. Prints wall time and peak RSS (/usr/bin/time -v).
# Run after scripts/build; KESTRIX_BUILD_DIR names the build folder (default build/),
# KESTRIX_BENCH_DIR where the photos are made (default: the build folder; removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
driver="$build/bench/kestrix_run_driver"
small="${KESTRIX_BENCH_SMALL:-100}"
large="${KESTRIX_BENCH_LARGE:-400}"
work="$(realpath "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-photomem-XXXXXX")")"
trap 'rm -rf "$work"' EXIT

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }

echo "== making $large photos of 4000 x 3000"
mkdir -p "$work/large" "$work/small" "$work/camera"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=4000x3000:rate=1" -frames:v "$large" -q:v 4 \
  "$work/large/IMG_%05d.jpg"
for f in $(ls "$work/large" | head -n "$small"); do
  cp "$work/large/$f" "$work/small/$f"
  cp "$work/large/$f" "$work/camera/$f"
done
exiv2 -M"set Exif.Image.Make Google" -M"set Exif.Image.Model Pixel 7" \
  -M"set Exif.Photo.DateTimeOriginal 2021:06:12 10:00:00" -M"set Exif.Photo.ExposureTime 1/120" \
  -M"set Exif.Photo.FNumber 18/10" "$work/camera/"*.jpg

run() {
  local name="$1"
  mkdir -p "$work/home-$name" "$work/lib-$name"
  HOME="$work/home-$name" KESTRIX_DRIVER_LOG=1 /usr/bin/time -v -o "$work/$name.time" tests/support/own-display \
    "$driver" --profile photos --src "$work/$name" --dst "$work/lib-$name" --phases 1 >"$work/$name.out" 2>&1 || {
    echo "   $name: the run did not end well"; cat "$work/$name.out"; }
  local pool
  pool=$(grep -o '([0-9]* threads | [^)]*)' "$work/$name.out" | head -1 || true)
  echo "   $name ($(ls "$work/$name" | wc -l) photos, indexing $pool): $(grep elapsed_s "$work/$name.out")," \
       "peak RSS $(peak "$work/$name.time") KiB"
  rm -rf "$work/lib-$name"
}

echo "== photos Phase 1, copy mode"
run small
run large
run camera
