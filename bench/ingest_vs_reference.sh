#!/usr/bin/env bash
# The photo ingest against exiftool's date sorting, side by side on the same warm folder.
#
# The folder: KESTRIX_BENCH_PHOTO_COUNT (default 2000) camera JPEGs with EXIF date, camera, the
# exposure block every camera writes and GPS position, in folders of 100 whose names repeat from
# folder to folder (IMG_0001.JPG in every folder), made by the ingest driver and read once before
# the first run (warm cache). KESTRIX_BENCH_EXPOSURE_TAGS=0 leaves the exposure block out: the
# photos then count as pictures no camera took, and each gets the whole picture analysis
# (screenshot, banner, face and sky measures).
#
# Ours: the windowless driver, a copying run with layout 3 (year, month and place from GPS), the
# verified copy, catalog rows and the run manifest.
# Reference: exiftool '-Directory<DateTimeOriginal' -d %Y/%m -o OUT -r SRC, run inside the output
# folder (the written Directory wins over -o); it leaves name collisions uncopied.
#
# Prints both wall times, the peak memory of each (/usr/bin/time -v) and the output counts. Run
# after scripts/build; the build folder is build/ unless KESTRIX_BUILD_DIR says otherwise; the work
# folder lives in $KESTRIX_BENCH_DIR (default: the build folder) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
driver="$build/tests/app_main_mixins/pipeline_ingest/photo_ingest/driver/photo_ingest_driver"
count="${KESTRIX_BENCH_PHOTO_COUNT:-2000}"
command -v exiftool >/dev/null || { echo "exiftool is missing (scripts/install-deps installs it)"; exit 1; }
[ -x "$driver" ] || { echo "build the driver first: scripts/build"; exit 1; }
mkdir -p "${KESTRIX_BENCH_DIR:-$build}"
work="$(cd "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-ingest-XXXXXX")" && pwd)"
trap 'rm -rf "$work"' EXIT

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }
files_in() { if [ -d "$1" ]; then find "$1" -type f -iname '*.jpg' | wc -l; else echo 0; fi; }

exposure=(--exposure-tags)
[ "${KESTRIX_BENCH_EXPOSURE_TAGS:-1}" = 0 ] && exposure=()
"$driver" generate --dir "$work/src" --count "$count" "${exposure[@]}" >/dev/null
find "$work/src" -type f -exec cat {} + >/dev/null
echo "== $(files_in "$work/src") source photos in $(find "$work/src" -mindepth 1 -type d | wc -l) folders"

for run in 1 2; do
  rm -rf "$work/ours" "$work/ref" "$work/ours.jsonl"
  mkdir -p "$work/ref"
  /usr/bin/time -v -o "$work/ours.time" "$driver" run --src "$work/src" --dst "$work/ours" \
    --manifest "$work/ours.jsonl" --copy --layout 3 >"$work/ours.out" 2>"$work/ours.err"
  (cd "$work/ref" && /usr/bin/time -v -o "$work/ref.time" exiftool '-Directory<DateTimeOriginal' -d %Y/%m -o . \
    -r "$work/src" >"$work/ref.out" 2>&1 || true)
  ours_files=$(files_in "$work/ours/Kestrix Photos")
  ref_files=$(files_in "$work/ref")
  echo "-- run $run"
  echo "   ours:      $(wall "$work/ours.time") wall, peak RSS $(peak "$work/ours.time") KiB," \
       "$ours_files photos in the library, $(wc -l <"$work/ours.jsonl") manifest lines"
  echo "              of which the indexing: $(sed -n 's/^.*Indexing complete: //p' "$work/ours.err")"
  echo "   exiftool:  $(wall "$work/ref.time") wall, peak RSS $(peak "$work/ref.time") KiB," \
       "$ref_files photos written ($(grep -c 'already exists' "$work/ref.out" || true) name collisions left uncopied)"
  python3 - "$work/ours.time" "$work/ref.time" <<'PY'
import re, sys
def secs(path):
    text = open(path).read()
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text)
    parts = [float(p) for p in m.group(1).split(":")]
    total = 0.0
    for p in parts:
        total = total * 60 + p
    return total
ours, ref = secs(sys.argv[1]), secs(sys.argv[2])
print(f"   speed-up:  {ref / ours:.2f}x (exiftool {ref:.2f} s / ours {ours:.2f} s)")
PY
done
