#!/usr/bin/env bash
# Where the photo ingest's time goes: perf records the windowless driver's copying run (layout 3,
# as bench/ingest_vs_reference.sh runs it) over the pictures of a folder, and prints the split of
# its samples by library (libjpeg, the program, OpenCV, the kernel, libc, libcrypto's SHA-256,
# ...), the program's own functions, libc's and the kernel's busiest ones, and what the whole
# decodes, the page faults and the plain memory writes cost with what calls them.
#
#   bench/ingest_profile.sh FOLDER [DRIVER]
#     FOLDER: a tree made by make_media_tree.sh (its src/) or any folder of pictures; every picture
#     of it is linked into the work folder. DRIVER: another build's photo_ingest_driver.
#
# Needs perf (Debian: linux-perf). Pin it to the CPUs wanted (taskset -c 0-7 bench/ingest_profile.sh
# ...). The build folder is build/ unless KESTRIX_BUILD_DIR says otherwise; the work folder lives
# in $KESTRIX_BENCH_DIR (default: the build folder) and is removed at the end, unless
# KESTRIX_PROFILE_KEEP=1 keeps its perf.data. KESTRIX_PROFILE_FREQUENCY: samples a second a CPU
# (default 250; the call stacks are unwound from DWARF, which needs many bytes a sample).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
tree="${1:?usage: bench/ingest_profile.sh FOLDER [DRIVER]}"
driver="${2:-$build/tests/ingest/photo_ingest/driver/photo_ingest_driver}"
[ -x "$driver" ] || { echo "no driver at $driver: build it first"; exit 1; }
command -v perf >/dev/null || { echo "perf is missing (Debian: apt-get install linux-perf)"; exit 1; }
[ -d "$tree/src" ] && tree="$tree/src"
mkdir -p "${KESTRIX_BENCH_DIR:-$build}"
work="$(cd "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-profile-ingest-XXXXXX")" && pwd)"
[ "${KESTRIX_PROFILE_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

pictures='.*\.\(jpg\|jpeg\|png\|heic\|heif\|webp\|gif\|tif\|tiff\|bmp\)'
mkdir -p "$work/src"
(cd "$tree" && find . -type f -iregex "$pictures" -print0 | xargs -0 cp -al --parents -t "$work/src" 2>/dev/null) ||
  (cd "$tree" && find . -type f -iregex "$pictures" -print0 | xargs -0 cp -a --parents -t "$work/src")
find "$work/src" -type f -exec cat {} + >/dev/null
echo "== $(find "$work/src" -type f | wc -l) pictures; load $(cut -d' ' -f1 /proc/loadavg)"

perf record -q -F "${KESTRIX_PROFILE_FREQUENCY:-250}" --call-graph dwarf,32768 -o "$work/perf.data" -- \
  "$driver" run --src "$work/src" --dst "$work/out" --manifest "$work/run.jsonl" --copy --layout 3 \
  >"$work/run.out" 2>"$work/run.err"
sed -n 's/^.*Indexing complete: /indexing: /p' "$work/run.err"

# The lists below are cut short by head: a reader that stops early is no failure.
set +o pipefail
report() { perf report -i "$work/perf.data" --no-children --stdio -g none "$@" 2>/dev/null | grep '%' || true; }
echo "-- by library (self time)"
report --sort dso | head -14
echo "-- the program's own functions"
report --sort dso,sym | grep -E 'photo_ingest_driver|kestrix' | head -16 | sed -E 's/ +/ /g'
echo "-- libc"
report --sort dso,sym | grep 'libc\.so' | head -6 | sed -E 's/ +/ /g'
echo "-- the kernel"
report --sort dso,sym | grep 'kernel' | head -6 | sed -E 's/ +/ /g'

# Each sample's call stack on one line, outermost first, for the shares of whole parts of the work.
perf script -i "$work/perf.data" -F comm,ip,sym,dso 2>/dev/null | python3 -c '
import re, sys
stacks, cur = [], []
for line in sys.stdin:
    if not line.strip():
        if cur:
            stacks.append(";".join(reversed(cur)))
        cur = []
    elif line[0] in "\t ":
        parts = line.split(None, 1)
        if len(parts) == 2:
            cur.append(parts[1].strip())
if cur:
    stacks.append(";".join(reversed(cur)))
parts = [
    ("the JPEG decodes (libjpeg reading rows)", r"jpeg_read_scanlines"),
    ("the passes over the rows (the reductions)", r"RowReductions::add_row"),
    ("whole decodes for the measures", r"decode_measured_picture"),
    ("  of which zero fill before the decode", r"decode_upright.*__fill_a1"),
    ("  of which the turn", r"decode_upright.*place_turned"),
    ("the face search (OpenCV)", r"detect_multi_scale"),
    ("the screen measures", r"compute_screen_measures"),
    ("  of which the median cut", r"median_cut"),
    ("RGB copies of other layouts", r"RgbReductions::RgbReductions"),
    ("page faults", r"asm_exc_page_fault"),
    ("memset", r"__memset"),
    ("memmove / memcpy", r"__memmove|__memcpy"),
    ("SHA-256 (libcrypto)", r"libcrypto|sha256|SHA256"),
    ("the early copies", r"EarlyStager"),
]
total = max(1, len(stacks))
print("-- shares of the whole run (%d samples; a sample counts in every part on its stack)" % total)
for name, pattern in parts:
    rx = re.compile(pattern)
    n = sum(1 for s in stacks if rx.search(s))
    print("   %-48s %6.2f %%" % (name, 100.0 * n / total))
'
