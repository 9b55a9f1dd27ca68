#!/usr/bin/env bash
# A mixed tree of KESTRIX_BENCH_GB GiB (default 3: about 60 % home videos, 25 % photos, 15 % music)
# and, side by side, the reference `cp -r` of the tree plus `sha256sum` of every copied file, and
# the program's copy-mode runs over it on the real main window under Xvfb (photos Phases 1 to 3,
# then music Phases 1 and 3). Prints wall times, peak memory and processor time (/usr/bin/time -v;
# the processor time tells a slower program from a busier machine), and on a
# shared tree the stages of the photos phases with the peak memory sampled in each.
# KESTRIX_BENCH_TREE=DIR takes instead a tree made by make_media_tree.sh (DIR or DIR/src: camera,
# phone and laptop sources of photos, messenger pictures, screenshots, scans, videos and music;
# scale 0.15 for the usual figure): the reference copies and sums that whole tree, and ours is
# the photos run, Phases 1 to 3, over its sources, with the phases' times from the run's log.
# Run after scripts/build; the build folder is build/ unless KESTRIX_BUILD_DIR says otherwise; the
# tree lives in $KESTRIX_BENCH_DIR (default: the build folder) and is removed at the end. The
# machine's page cache is dropped before each timed step only when asked
# (KESTRIX_BENCH_DROP_CACHES=1, and only where the machine allows it): dropping it slows every
# other program of the machine. The true decode floor (every picture of the photo sources decoded
# whole through the codec libraries' own calls, nothing of the program, on KESTRIX_BENCH_WORKERS
# plain threads, default 8, with kestrix_true_floor; and the same over what the inspection
# decodes) is printed beside, with ours against it and against the copy. KESTRIX_BENCH_LIBRARY_SUMS=FILE
# (a tree only) writes there the sha256 and name of every file of the photos run's library (and
# FILE.before that of the other build's), to compare two builds.
# On a tree, KESTRIX_BENCH_RUNS runs (default 1) are made, the order of the sides turning round
# from one run to the next (the copy and the floors first, then ours first), each with the
# machine's load when it started and its CPU-s and peak memory; KESTRIX_BENCH_BEFORE=DIR (a build
# folder of another commit) runs that build's window too, beside ours in every run (the two
# alternating as well), for a before/after pair. Pin the whole script to the CPUs wanted
# (taskset -c 0-7 bench/execute_vs_coreutils.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KESTRIX_BUILD_DIR:-build}"
driver="$build/bench/kestrix_run_driver"
floor_tool="$build/bench/kestrix_true_floor"
before="${KESTRIX_BENCH_BEFORE:-}"
runs="${KESTRIX_BENCH_RUNS:-1}"
workers="${KESTRIX_BENCH_WORKERS:-8}"
gb="${KESTRIX_BENCH_GB:-3}"
work="$(realpath "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-bench-execute-XXXXXX")")"
trap 'rm -rf "$work"' EXIT
src="$work/src"
tree="${KESTRIX_BENCH_TREE:-}"
[ -n "$tree" ] && [ -d "$tree/src" ] && tree="$tree/src"

peak() { sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$1"; }
# The processor time of a step (user + system seconds): beside the wall time on a busy machine.
cpu() { awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { printf "%.1f", s }' "$1"; }
drop() {
  sync
  if [ "${KESTRIX_BENCH_DROP_CACHES:-0}" = 1 ]; then { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null || true; fi
}
secs() { python3 -c "import time; print(time.monotonic())"; }
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
# The program's resident memory, sampled every 0.2 s with the clock time of the log's stamps,
# until $2.stop appears: "HH:MM:SS KiB" lines in $2. $1 is the library folder of the run.
sample_rss() {
  local lib="$1" out="$2" p=""
  : >"$out"
  while [ ! -e "$out.stop" ]; do
    if [ -z "$p" ] || [ ! -d "/proc/$p" ]; then
      p=""
      for q in $(pgrep -f -- "--dst $lib" || true); do
        [ "$(cat "/proc/$q/comm" 2>/dev/null)" = kestrix_run_dri ] && p=$q
      done
    fi
    [ -n "$p" ] && echo "$(date +%T) $(awk '/^VmRSS/{print $2}' "/proc/$p/status" 2>/dev/null)" >>"$out" 2>/dev/null
    sleep 0.2
  done
}
# The stages of the photos phases from the log's [HH:MM:SS] stamps (whole seconds), with the
# highest resident memory sampled in each: Phase 1's indexing and walk, Phase 2, and Phase 3's
# signing, videos and clone audit with its moves.
phase_stages() {
  python3 - "$1" "$2" <<'PY'
import re, sys
marks = [("Phase 1 indexing", "Single-open indexing for"), ("Phase 1 walk", "Indexing complete"),
         ("Phase 2", "[Phase 2] Extracting"), ("signing", "Global 256-bit LSH indexing"),
         ("videos", "Phase 3: Analyzing"), ("clone audit", "[Phase 3 Auto-Clones] Auditing"),
         ("end", "Phase 3 detected")]
def secs(h, m, s):
    return int(h) * 3600 + int(m) * 60 + int(s)
seen = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"\[(\d\d):(\d\d):(\d\d)\]", line)
    if not m:
        continue
    for name, text in marks:
        if text in line and name not in seen:
            seen[name] = secs(*m.groups())
samples = []
for line in open(sys.argv[2]):
    f = line.split()
    if len(f) == 2 and f[1].isdigit():
        samples.append((secs(*f[0].split(":")), int(f[1])))
present = [(n, seen[n]) for n, _ in marks if n in seen]
for (a, ta), (_, tb) in zip(present, present[1:]):
    inside = [kib for t, kib in samples if ta <= t <= tb]
    rss = f", peak RSS {max(inside)} KiB" if inside else ""
    print(f"   {a}: {(tb - ta) % 86400} s{rss}")
PY
}

if [ -n "$tree" ]; then
  src="$(realpath "$tree")"
  echo "== the tree $src: $(find "$src" -type f | wc -l) files, $(du -sb "$src" | cut -f1) bytes"
else
mkdir -p "$src/Photos" "$src/Music"
budget=$(python3 -c "print(int($gb * 1073741824))")
echo "== making a ${gb} GiB tree in $src"
# Home videos, 60 s each at 40 Mbit/s (about 300 MB).
n_videos=$(python3 -c "print(max(1, round($budget * 0.60 / 300e6)))")
for i in $(seq 1 "$n_videos"); do
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t 60 -c:v mpeg4 -b:v 40M -pix_fmt yuv420p \
     -metadata creation_time="2021-0$(( (i % 9) + 1 ))-1${i: -1}T10:00:00Z" "$src/Photos/VID_$(printf %04d "$i").mp4"
done
# Photos of 12 MP, about 2 MB each.
n_photos=$(python3 -c "print(max(1, round($budget * 0.25 / 2.0e6)))")
ff -f lavfi -i "testsrc2=size=4000x3000:rate=1" -frames:v "$n_photos" -q:v 4 "$src/Photos/IMG_%05d.jpg"
# Songs of 4 minutes at 320 kbit/s (about 9.6 MB), ten per artist, one duplicate.
n_songs=$(python3 -c "print(max(2, round($budget * 0.15 / 9.6e6)))")
for i in $(seq 1 "$n_songs"); do
  artist="Artist $(( i / 10 ))"
  mkdir -p "$src/Music/$artist"
  ff -f lavfi -i "sine=frequency=$(( 200 + i * 7 )):duration=240" -b:a 320k -metadata title="Song $i" \
     -metadata artist="$artist" -metadata album="Album $(( i / 10 ))" "$src/Music/$artist/Song $i.mp3"
done
cp "$src/Music/Artist 0/Song 1.mp3" "$src/Music/Song 1 (copy).mp3"
files=$(find "$src" -type f | wc -l)
bytes=$(du -sb "$src" | cut -f1)
echo "   $files files, $bytes bytes ($n_videos videos, $n_photos photos, $((n_songs + 1)) songs)"
fi

# The reference copy: cp -r of the tree, sync, sha256sum of every copied file; sets $ref.
reference_copy() {
  echo "== reference: cp -r of the tree, sync, sha256sum of every copied file (load $(cut -d' ' -f1 /proc/loadavg))"
  drop
  t0=$(secs)
  /usr/bin/time -v -o "$work/cp.time" cp -r "$src" "$work/ref"
  sync
  t1=$(secs)
  drop
  t2=$(secs)
  /usr/bin/time -v -o "$work/sum.time" bash -c "find '$work/ref' -type f -print0 | xargs -0 sha256sum >/dev/null"
  t3=$(secs)
  ref=$(python3 -c "print(f'{($t1-$t0)+($t3-$t2):.2f}')")
  echo "   total ${ref} s = cp+sync $(python3 -c "print(f'{$t1-$t0:.2f}')") s + sha256sum $(python3 -c "print(f'{$t3-$t2:.2f}')") s;" \
       "CPU cp $(cpu "$work/cp.time") s + sha256sum $(cpu "$work/sum.time") s"
  echo "   peak RSS: cp $(peak "$work/cp.time") KiB, sha256sum $(peak "$work/sum.time") KiB"
  rm -rf "$work/ref"
}

# The true floors over the photo sources; sets $floor and $inspected.
decode_floors() {
  echo "== true floor: every picture of the photo sources decoded whole on $workers threads by the libraries alone (load $(cut -d' ' -f1 /proc/loadavg))"
  drop
  t0=$(secs)
  /usr/bin/time -v -o "$work/floor.time" "$floor_tool" -j "$workers" "$src" >"$work/floor.out"
  t1=$(secs)
  floor=$(python3 -c "print(f'{$t1-$t0:.2f}')")
  echo "   ${floor} s: $(cat "$work/floor.out"); peak RSS $(peak "$work/floor.time") KiB, CPU $(cpu "$work/floor.time") s"
  drop
  t0=$(secs)
  /usr/bin/time -v -o "$work/inspected.time" "$floor_tool" -j "$workers" --as-inspected "$src" >"$work/inspected.out"
  t1=$(secs)
  inspected=$(python3 -c "print(f'{$t1-$t0:.2f}')")
  echo "   only what the inspection decodes: ${inspected} s: $(cat "$work/inspected.out");" \
       "peak RSS $(peak "$work/inspected.time") KiB, CPU $(cpu "$work/inspected.time") s"
}

run_program() {
  local name="$1" profile="$2" phases="$3"
  local program="${run_driver:-$driver}"
  shift 3
  local from=()
  for d in "$@"; do from+=(--src "$d"); done
  mkdir -p "$work/home-$name" "$work/lib-$name"
  drop
  sample_rss "$work/lib-$name" "$work/$name.rss" &
  t0=$(secs)
  if ! HOME="$work/home-$name" KESTRIX_DRIVER_LOG=1 /usr/bin/time -v -o "$work/$name.time" tests/support/own-display \
    "$program" --profile "$profile" "${from[@]}" --dst "$work/lib-$name" --phases "$phases" >"$work/$name.out"; then
    echo "   $name: the run did not end well; its log:"
    sed 's/^/     /' "$work/$name.out"
  fi
  t1=$(secs)
  touch "$work/$name.rss.stop"
  wait
  if [ -n "$tree" ] && [ -n "${KESTRIX_BENCH_LIBRARY_SUMS:-}" ]; then
    local sums="$KESTRIX_BENCH_LIBRARY_SUMS"
    [ "$name" = photos ] || sums="$sums.$name"
    (cd "$work/lib-$name" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) >"$sums"
  fi
  rm -rf "$work/lib-$name" "$work/home-$name"
  echo "   $name: $(python3 -c "print(f'{$t1-$t0:.2f}')") s wall ($(grep elapsed_s "$work/$name.out")," \
       "$(grep status= "$work/$name.out")), peak RSS $(peak "$work/$name.time") KiB, CPU $(cpu "$work/$name.time") s"
  echo "$t1 - $t0" >"$work/$name.secs"
}

if [ -n "$tree" ]; then
  sources=()
  for d in "$src"/*/; do sources+=("${d%/}"); done
  # One photos run, Phases 1-3, of the build folder $2 under the name $1, with its figures.
  photos_run() {
    local name="$1"
    run_driver="$2/bench/kestrix_run_driver"
    echo "== $name: copy mode on the main window ($2)"
    echo "   machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
    run_program "$name" photos 123 "${sources[@]}"
    echo "   machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    grep -iE 'phase [123].*(s|seconds)|elapsed' "$work/$name.out" | sed 's/^/     /' || true
    echo "   stages (whole seconds of the log's stamps; memory sampled every 0.2 s):"
    phase_stages "$work/$name.out" "$work/$name.rss"
    run_driver=""
  }
  ours_runs() {
    if [ -n "$before" ] && [ $((run % 2)) = 0 ]; then photos_run before "$before"; fi
    photos_run photos "$build"
    if [ -n "$before" ] && [ $((run % 2)) = 1 ]; then photos_run before "$before"; fi
  }
  for run in $(seq 1 "$runs"); do
    echo "==== run $run"
    if [ $((run % 2)) = 1 ]; then reference_copy; decode_floors; ours_runs; else ours_runs; reference_copy; decode_floors; fi
    for name in photos before; do
      [ -e "$work/$name.secs" ] || continue
      ours=$(python3 -c "print(f'{($(cat "$work/$name.secs")):.2f}')")
      echo "   $name Phases 1-3 ${ours} s, CPU $(cpu "$work/$name.time") s; ratio to the copy $(python3 -c "print(f'{$ours / $ref:.2f}')")x (goal: at most 1.5x)," \
           "to the true floor $(python3 -c "print(f'{$ours / $floor:.2f}')")x" \
           "(to the inspection's decodes $(python3 -c "print(f'{$ours / $inspected:.2f}')")x);" \
           "peak RSS $(( $(peak "$work/$name.time") / 1024 )) MiB (goal: at most 400 MiB)"
    done
    rm -f "$work/photos.secs" "$work/before.secs"
  done
  exit 0
fi
reference_copy
decode_floors
echo "== ours: copy mode on the main window"
run_program photos photos 123 "$src/Photos"
run_program music music 13 "$src/Music"
ours=$(python3 -c "print(f'{($(cat "$work/photos.secs")) + ($(cat "$work/music.secs")):.2f}')")
echo "   total ${ours} s; ratio to the copy $(python3 -c "print(f'{$ours / $ref:.2f}')")x (goal: at most 3x);" \
     "photos against the decode floor $(python3 -c "print(f'{$(cat "$work/photos.secs") / $floor:.2f}')")x"
