#!/usr/bin/env bash
# The photo ingest against the true decode floor, the plain copy and exiftool's date sorting, side
# by side on the same warm folder, in alternated runs.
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
# verified copy, catalog rows and the run manifest. KESTRIX_BENCH_BEFORE=DIR (a build folder of
# another commit) runs that build's driver too, beside ours in every run, for a before/after pair.
# Reference: exiftool '-Directory<DateTimeOriginal' -d %Y/%m -o OUT -r SRC, run inside the output
# folder (the written Directory wins over -o); it leaves name collisions and files without a
# date uncopied.
#
# Floors, each on as many plain threads as the ingest has index workers (KESTRIX_BENCH_WORKERS,
# default 8):
# - the true floor (kestrix_true_floor): every picture decoded whole through the codec libraries'
#   own calls, nothing of the program; and "inspected", the same over only the pictures the
#   inspection decodes (no HEIF over 50,000 bytes, no camera RAW);
# - the plain copy: cp -r of the pictures, sync, then sha256sum of every copy;
# - the image layer's decode of every picture (kestrix_measured_decode), shown beside: no floor.
#
# KESTRIX_BENCH_LIBRARY_SUMS=FILE writes the sha256 and name of every file of each build's library
# (after each run) to FILE.ours and FILE.before, to compare the two builds.
# KESTRIX_BENCH_RUNS runs (default 2); the order of the sides turns round from one run to the
# next (ours first, then the floors first), and each side's line carries the machine's load when
# it started, its wall time, CPU-s (user + system) and peak memory (/usr/bin/time -v). Pin the
# whole script to the CPUs wanted (taskset -c 0-7 bench/ingest_vs_reference.sh).
# Run after scripts/build; the build folder is build/ unless KESTRIX_BUILD_DIR says otherwise; the
# work folder lives in $KESTRIX_BENCH_DIR (default: the build folder) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
driver="$build/tests/ingest/photo_ingest/driver/photo_ingest_driver"
before="${KESTRIX_BENCH_BEFORE:-}"
floor="$build/bench/kestrix_true_floor"
measured="$build/bench/kestrix_measured_decode"
workers="${KESTRIX_BENCH_WORKERS:-8}"
runs="${KESTRIX_BENCH_RUNS:-2}"
count="${KESTRIX_BENCH_PHOTO_COUNT:-400}"
size="${KESTRIX_BENCH_PHOTO_SIZE:-4000x3000}"
command -v exiftool >/dev/null || { echo "exiftool is missing (scripts/install-deps installs it)"; exit 1; }
[ -x "$driver" ] && [ -x "$floor" ] && [ -x "$measured" ] || { echo "build the driver and the decode floors first: scripts/build"; exit 1; }
[ -z "$before" ] || [ -x "$before/tests/ingest/photo_ingest/driver/photo_ingest_driver" ] || { echo "no driver in $before"; exit 1; }
mkdir -p "${KESTRIX_BENCH_DIR:-$build}"
work="$(cd "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-ingest-XXXXXX")" && pwd)"
trap 'rm -rf "$work"' EXIT

pictures='.*\.\(jpg\|jpeg\|png\|heic\|heif\|webp\|gif\|tif\|tiff\|bmp\)'
peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
cpu() { python3 -c "import re,sys; t=open(sys.argv[1]).read(); print(round(sum(float(re.search(k+r' time \(seconds\): (\S+)', t).group(1)) for k in ('User','System')), 1))" "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
load() { cut -d' ' -f1 /proc/loadavg; }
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

# One side of a run: its name, then the command, timed into $work/NAME.time with the load kept.
side() {
  local name="$1"
  shift
  load >"$work/$name.load"
  /usr/bin/time -v -o "$work/$name.time" "$@"
}
# Ours (and the other build's driver, the two taking turns at going first).
run_build() {
  local name="$1" program="$2"
  rm -rf "$work/$name" "$work/$name.jsonl"
  side "$name" "$program" run --src "$work/src" --dst "$work/$name" --manifest "$work/$name.jsonl" --copy --layout 3 \
    >"$work/$name.out" 2>"$work/$name.err"
  if [ -n "${KESTRIX_BENCH_LIBRARY_SUMS:-}" ]; then
    (cd "$work/$name" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$KESTRIX_BENCH_LIBRARY_SUMS.$name"
  fi
}
run_ours() {
  if [ -n "$before" ] && [ $((run % 2)) = 0 ]; then run_build before "$before/tests/ingest/photo_ingest/driver/photo_ingest_driver"; fi
  run_build ours "$driver"
  if [ -n "$before" ] && [ $((run % 2)) = 1 ]; then run_build before "$before/tests/ingest/photo_ingest/driver/photo_ingest_driver"; fi
}
run_floors() {
  side floor "$floor" -j "$workers" "$work/src" >"$work/floor.out"
  side inspected "$floor" -j "$workers" --as-inspected "$work/src" >"$work/inspected.out"
  rm -rf "$work/copy"
  load >"$work/copy.load"
  python3 -c "import time; print(time.monotonic())" >"$work/copy.t0"
  /usr/bin/time -v -o "$work/cp.time" cp -r "$work/src" "$work/copy"
  sync
  /usr/bin/time -v -o "$work/sum.time" bash -c "find '$work/copy' -type f -print0 | xargs -0 sha256sum >/dev/null"
  python3 -c "import time; print(time.monotonic())" >"$work/copy.t1"
  rm -rf "$work/copy"
  side measured "$measured" -j "$workers" "$work/src" >"$work/measured.out"
  rm -rf "$work/ref"
  mkdir -p "$work/ref"
  (cd "$work/ref" && side ref exiftool '-Directory<DateTimeOriginal' -d %Y/%m -o . -r "$work/src" >"$work/ref.out" 2>&1 || true)
}

for run in $(seq 1 "$runs"); do
  if [ $((run % 2)) = 1 ]; then run_ours; run_floors; else run_floors; run_ours; fi
  ours_files=$(files_in "$work/ours/Kestrix Photos")
  ref_files=$(files_in "$work/ref")
  echo "-- run $run ($([ $((run % 2)) = 1 ] && echo "ours first" || echo "floors first"))"
  for name in ours before; do
    [ -e "$work/$name.time" ] || continue
    echo "   $name: load $(cat "$work/$name.load"), $(wall "$work/$name.time") wall, $(cpu "$work/$name.time") CPU-s," \
         "peak RSS $(peak "$work/$name.time") KiB, $(files_in "$work/$name/Kestrix Photos") photos in the library," \
         "$(files_in "$work/$name") pictures in all (junk and documents included), $(wc -l <"$work/$name.jsonl") manifest lines"
    echo "              of which the indexing: $(sed -n 's/^.*Indexing complete: //p' "$work/$name.err")"
  done
  echo "   floor:     load $(cat "$work/floor.load"), $(wall "$work/floor.time") wall, $(cpu "$work/floor.time") CPU-s," \
       "peak RSS $(peak "$work/floor.time") KiB, $(cat "$work/floor.out")"
  echo "   inspected: load $(cat "$work/inspected.load"), $(wall "$work/inspected.time") wall, $(cpu "$work/inspected.time") CPU-s," \
       "peak RSS $(peak "$work/inspected.time") KiB, $(cat "$work/inspected.out") (what the inspection decodes)"
  echo "   copy:      load $(cat "$work/copy.load"), cp -r + sync + sha256sum, CPU-s cp $(cpu "$work/cp.time") + sha256sum" \
       "$(cpu "$work/sum.time"), peak RSS cp $(peak "$work/cp.time") KiB, sha256sum $(peak "$work/sum.time") KiB"
  echo "   measured:  load $(cat "$work/measured.load"), $(wall "$work/measured.time") wall, $(cpu "$work/measured.time") CPU-s," \
       "peak RSS $(peak "$work/measured.time") KiB, $(cat "$work/measured.out") (the image layer's decode: no floor)"
  echo "   exiftool:  load $(cat "$work/ref.load"), $(wall "$work/ref.time") wall, $(cpu "$work/ref.time") CPU-s," \
       "peak RSS $(peak "$work/ref.time") KiB, $ref_files photos written ($(grep -c 'already exists' "$work/ref.out" || true) name collisions left uncopied)"
  python3 - "$work" <<'PY'
import os, re, sys
work = sys.argv[1]
def text(name):
    return open(os.path.join(work, name + ".time")).read()
def secs(name):
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text(name))
    total = 0.0
    for p in m.group(1).split(":"):
        total = total * 60 + float(p)
    return total
def cpu(name):
    t = text(name)
    return sum(float(re.search(k + r" time \(seconds\): (\S+)", t).group(1)) for k in ("User", "System"))
def peak(name):
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text(name)).group(1))
copy = float(open(os.path.join(work, "copy.t1")).read()) - float(open(os.path.join(work, "copy.t0")).read())
copy_cpu = cpu("cp") + cpu("sum")
floor, inspected, measured, ref = secs("floor"), secs("inspected"), secs("measured"), secs("ref")
print(f"   copy:      {copy:.2f} s wall, {copy_cpu:.1f} CPU-s")
for name in ("ours", "before"):
    if not os.path.exists(os.path.join(work, name + ".time")):
        continue
    w, c = secs(name), cpu(name)
    print(f"   {name + ':':<10} {w / floor:.2f}x the true floor of every picture (goal: at most 1.15x), "
          f"{w / inspected:.2f}x that of what the inspection decodes (goal: at most 1.4x), {w / copy:.2f}x the copy, "
          f"{w / measured:.2f}x the image layer's decode; CPU-s {c / cpu('floor'):.2f}x the floor's, "
          f"{c / cpu('inspected'):.2f}x the inspected floor's; {ref / w:.2f}x faster than exiftool; "
          f"peak RSS {peak(name) / 1024:.0f} MiB (goal: at most 400 MiB)")
PY
done
