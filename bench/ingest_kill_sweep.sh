#!/usr/bin/env bash
# Kill sweeps of the ingests and of the restructuring, with the sweep tests' own checks.
#
#   photos:  a moving photo run killed at KESTRIX_SWEEP_POINTS points (default 30), its resume
#            declined, then a plain run (half the points hold the run where a group's lines are
#            durable and no source is removed yet; every third cuts the history folder's copy
#            of the manifest back by its last group);
#   music, movies: moving runs killed at as many points, then resumed (even points) or run again
#            plainly (odd points);
#   restructure: a 2,000-photo library restructured, killed at a random rename (before or after
#            it) KESTRIX_RESTRUCTURE_REPEAT times each (default 15), then made again.
# Every point checks that the sources have left, each library media file has exactly one row,
# every row names an existing file, no content is in the library twice, no staging file is left
# and (ingests) a copy of a file the killed run filed is caught as an exact duplicate. Prints one
# line per point, each sweep's totals and its wall time and peak memory (/usr/bin/time -v).
# Run after scripts/build; the build folder is build/ unless KESTRIX_BUILD_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
points="${KESTRIX_SWEEP_POINTS:-30}"
repeat="${KESTRIX_RESTRUCTURE_REPEAT:-15}"
photo="$build/tests/ingest/photo_ingest/test_photo_ingest"
cinema="$build/tests/ingest/cinema_audio_ingest/test_cinema_audio_ingest"
restructure="$build/tests/curation/restructure/test_restructure"
for b in "$photo" "$cinema" "$restructure"; do [ -x "$b" ] || { echo "build the tests first: scripts/build"; exit 1; }; done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
wall() { sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1"; }

sweep() {
  local name="$1" binary="$2" filter="$3"
  shift 3
  echo "== $name"
  local rc=0
  (cd "$(dirname "$binary")" && KESTRIX_SWEEP_POINTS="$points" /usr/bin/time -v -o "$work/$name.time" \
    "./$(basename "$binary")" --gtest_filter="$filter" "$@") >"$work/$name.out" 2>&1 || rc=$?
  grep -E '^(photos? |music |movies |restructure |point |sweep )|(music|movies) (point|sweep)' "$work/$name.out" || true
  grep -E '^\[  (PASSED|FAILED)  \]' "$work/$name.out" || true
  echo "   $name: $(wall "$work/$name.time") wall, peak RSS $(peak "$work/$name.time") KiB, exit $rc," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
}

sweep photos "$photo" 'PhotoDeclinedResumeSweep.*'
sweep music "$cinema" 'CinemaAudioKillSweep.Music*'
sweep movies "$cinema" 'CinemaAudioKillSweep.Movie*'
sweep restructure "$restructure" 'RestructureKill.KilledBeforeARename*:RestructureKill.KilledAfterARename*' \
  --gtest_repeat="$repeat"
