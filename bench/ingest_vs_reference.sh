#!/usr/bin/env bash
# The photo ingest against exiftool's date sorting, side by side on the same warm folder.
#
# The folder, by default: KESTRIX_BENCH_PHOTO_COUNT (default 400) generated JPEGs of
# KESTRIX_BENCH_PHOTO_SIZE (default 4000x3000, 12 megapixels, as a phone or camera takes them) with
# EXIF date and GPS position, in folders of 100 whose names repeat from folder to folder (IMG_0001.JPG in
# every folder), made by the ingest driver and read once before the first run (warm cache). As
# in a real library, most carry no camera block: only a quarter (KESTRIX_BENCH_CAMERA_SHARE, in
# percent) have the exposure block every camera writes and skip the picture analysis; the others
# count as pictures no camera took (messenger, download, export, edit) and each gets the whole
# analysis (screenshot, banner, face, sky and document measures).
# KESTRIX_BENCH_TREE=DIR takes instead the photos of a tree made by make_media_tree.sh (DIR or
# DIR/src): every picture file of it, linked (or copied) into the work folder.
#
# Ours: the windowless driver, a copying run with layout 3 (year, month and place from GPS), the
# verified copy, catalog rows and the run manifest.
# Reference: exiftool '-Directory<DateTimeOriginal' -d %Y/%m -o OUT -r SRC, run inside the output
# folder (the written Directory wins over -o); it leaves name collisions and files without a
# date uncopied.
#
# Floor: every picture of the folder decoded whole and nothing else, on as many plain threads as
# the ingest has index workers (KESTRIX_BENCH_WORKERS, default 8), with kestrix_decode_floor.
#
# Prints the three wall times, the peak memory of each (/usr/bin/time -v), ours against the floor
# and against exiftool, and the output counts. Run after scripts/build; the build folder is
# build/ unless KESTRIX_BUILD_DIR says otherwise; the work folder lives in $KESTRIX_BENCH_DIR
# (default: the build folder) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
driver="$build/tests/ingest/photo_ingest/driver/photo_ingest_driver"
floor="$build/bench/kestrix_decode_floor"
workers="${KESTRIX_BENCH_WORKERS:-8}"
count="${KESTRIX_BENCH_PHOTO_COUNT:-400}"
size="${KESTRIX_BENCH_PHOTO_SIZE:-4000x3000}"
command -v exiftool >/dev/null || { echo "exiftool is missing (scripts/install-deps installs it)"; exit 1; }
[ -x "$driver" ] && [ -x "$floor" ] || { echo "build the driver and the decode floor first: scripts/build"; exit 1; }
mkdir -p "${KESTRIX_BENCH_DIR:-$build}"
work="$(cd "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-ingest-XXXXXX")" && pwd)"
trap 'rm -rf "$work"' EXIT

pictures='.*\.\(jpg\|jpeg\|png\|heic\|heif\|webp\|gif\|tif\|tiff\|bmp\)'
peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
cpu() { python3 -c "import re,sys; t=open(sys.argv[1]).read(); print(round(sum(float(re.search(k+r' time \(seconds\): (\S+)', t).group(1)) for k in ('User','System')), 1))" "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
files_in() { if [ -d "$1" ]; then find "$1" -type f -iregex "$pictures" | wc -l; else echo 0; fi; }

if [ -n "${KESTRIX_BENCH_TREE:-}" ]; then
  tree="$KESTRIX_BENCH_TREE"
  [ -d "$tree/src" ] && tree="$tree/src"
  mkdir -p "$work/src"
  (cd "$tree" && find . -type f -iregex "$pictures" -print0 | xargs -0 cp -al --parents -t "$work/src" 2>/dev/null) ||
    (cd "$tree" && find . -type f -iregex "$pictures" -print0 | xargs -0 cp -a --parents -t "$work/src")
else
  camera=$(( count * ${KESTRIX_BENCH_CAMERA_SHARE:-25} / 100 ))
  [ "$camera" -gt 0 ] && "$driver" generate --dir "$work/src/camera" --count "$camera" --size "$size" --exposure-tags >/dev/null
  [ "$count" -gt "$camera" ] && "$driver" generate --dir "$work/src/other" --count $(( count - camera )) --size "$size" >/dev/null
fi
find "$work/src" -type f -exec cat {} + >/dev/null
echo "== $(files_in "$work/src") source photos in $(find "$work/src" -mindepth 1 -type d | wc -l) folders"

for run in 1 2; do
  rm -rf "$work/ours" "$work/ref" "$work/ours.jsonl"
  mkdir -p "$work/ref"
  /usr/bin/time -v -o "$work/ours.time" "$driver" run --src "$work/src" --dst "$work/ours" \
    --manifest "$work/ours.jsonl" --copy --layout 3 >"$work/ours.out" 2>"$work/ours.err"
  /usr/bin/time -v -o "$work/floor.time" "$floor" -j "$workers" "$work/src" >"$work/floor.out"
  /usr/bin/time -v -o "$work/inspected.time" "$floor" -j "$workers" --as-inspected "$work/src" >"$work/inspected.out"
  (cd "$work/ref" && /usr/bin/time -v -o "$work/ref.time" exiftool '-Directory<DateTimeOriginal' -d %Y/%m -o . \
    -r "$work/src" >"$work/ref.out" 2>&1 || true)
  ours_files=$(files_in "$work/ours/Kestrix Photos")
  ref_files=$(files_in "$work/ref")
  echo "-- run $run (machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "   ours:      $(wall "$work/ours.time") wall, $(cpu "$work/ours.time") CPU-s, peak RSS $(peak "$work/ours.time") KiB," \
       "$ours_files photos in the library, $(files_in "$work/ours") pictures in all (junk and documents" \
       "included), $(wc -l <"$work/ours.jsonl") manifest lines"
  echo "              of which the indexing: $(sed -n 's/^.*Indexing complete: //p' "$work/ours.err")"
  echo "   floor:     $(wall "$work/floor.time") wall, $(cpu "$work/floor.time") CPU-s, peak RSS $(peak "$work/floor.time") KiB," \
       "$(cat "$work/floor.out")"
  echo "   inspected: $(wall "$work/inspected.time") wall, $(cpu "$work/inspected.time") CPU-s, peak RSS $(peak "$work/inspected.time") KiB," \
       "$(cat "$work/inspected.out") (what the inspection decodes)"
  echo "   exiftool:  $(wall "$work/ref.time") wall, $(cpu "$work/ref.time") CPU-s, peak RSS $(peak "$work/ref.time") KiB," \
       "$ref_files photos written ($(grep -c 'already exists' "$work/ref.out" || true) name collisions left uncopied)"
  python3 - "$work/ours.time" "$work/ref.time" "$work/floor.time" "$work/inspected.time" <<'PY'
import re, sys
def secs(path):
    text = open(path).read()
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text)
    parts = [float(p) for p in m.group(1).split(":")]
    total = 0.0
    for p in parts:
        total = total * 60 + p
    return total
def cpu(path):
    text = open(path).read()
    return sum(float(re.search(k + r" time \(seconds\): (\S+)", text).group(1)) for k in ("User", "System"))
def peak(path):
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(path).read()).group(1))
ours, ref, floor = secs(sys.argv[1]), secs(sys.argv[2]), secs(sys.argv[3])
inspected = secs(sys.argv[4])
print(f"   floor:     ours/floor {ours / floor:.2f}x wall (ours {ours:.2f} s / whole decode {floor:.2f} s; goal: at most 3x), "
      f"ours/inspected {ours / inspected:.2f}x (decode of what the inspection decodes {inspected:.2f} s)")
print(f"   speed-up:  {ref / ours:.2f}x wall (exiftool {ref:.2f} s / ours {ours:.2f} s; goal: at least 1x), "
      f"{cpu(sys.argv[2]) / max(cpu(sys.argv[1]), 0.01):.2f}x CPU (exiftool's CPU-s / ours)")
print(f"   peak RSS:  ours {peak(sys.argv[1]) / 1024:.0f} MiB (goal: at most 400 MB), exiftool {peak(sys.argv[2]) / 1024:.0f} MiB")
PY
done
