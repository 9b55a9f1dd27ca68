#!/usr/bin/env bash
# Where Execute's time goes: perf records the photos run, Phases 1 to 3 in copy mode, on the real
# main window under Xvfb (as bench/execute_vs_coreutils.sh runs it on a tree), with every process
# it starts (ffprobe, ffmpeg), and prints its processor time split by who spent it (the program's
# threads by their pool, each tool), by library, and second by second beside the run's log lines;
# then the least wall time that processor time allows on the CPUs the run may use, every one of
# them busy from the first second to the last.
#
#   bench/execute_profile.sh TREE [BUILD]
#     TREE: a tree made by make_media_tree.sh (DIR or DIR/src): its source folders are the run's.
#     BUILD: another build folder, whose kestrix_run_driver runs instead.
#
# Needs perf (Debian: linux-perf). Pin it to the CPUs wanted (taskset -c 0-7 bench/execute_profile.sh
# ...): the bound is worked out for those. The build folder is build/ unless KESTRIX_BUILD_DIR says
# otherwise; the work folder lives in $KESTRIX_BENCH_DIR (default: the build folder) and is removed
# at the end, unless KESTRIX_PROFILE_KEEP=1 keeps its perf.data and the run's log.
# KESTRIX_PROFILE_FREQUENCY: samples a second a CPU (default 499); each sample stands for that
# fraction of a second of processor time.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${2:-${KESTRIX_BUILD_DIR:-build}}"
tree="${1:?usage: bench/execute_profile.sh TREE [BUILD]}"
driver="$build/bench/kestrix_run_driver"
frequency="${KESTRIX_PROFILE_FREQUENCY:-499}"
[ -x "$driver" ] || { echo "no driver at $driver: build it first"; exit 1; }
command -v perf >/dev/null || { echo "perf is missing (Debian: apt-get install linux-perf)"; exit 1; }
[ -d "$tree/src" ] && tree="$tree/src"
tree="$(realpath "$tree")"
mkdir -p "${KESTRIX_BENCH_DIR:-$build}"
work="$(cd "$(mktemp -d "${KESTRIX_BENCH_DIR:-$build}/kestrix-profile-execute-XXXXXX")" && pwd)"
[ "${KESTRIX_PROFILE_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

from=()
for d in "$tree"/*/; do from+=(--src "${d%/}"); done
cpus=$(nproc)
echo "== photos Phases 1-3 over $(( ${#from[@]} / 2 )) source folder(s) of $tree on $cpus CPU(s); load $(cut -d' ' -f1 /proc/loadavg)"
mkdir -p "$work/home" "$work/lib"
# Wall-clock sample times, to be set beside the log's [HH:MM:SS] stamps.
HOME="$work/home" KESTRIX_DRIVER_LOG=1 perf record -q -k CLOCK_REALTIME -F "$frequency" -o "$work/perf.data" -- \
  tests/support/own-display "$driver" --profile photos "${from[@]}" --dst "$work/lib" --phases 123 \
  >"$work/run.out" 2>"$work/run.err"
grep -E 'elapsed_s=|status=' "$work/run.out" | sed 's/^/   /'

# The split, from one line a sample (its thread's name, its time and the library it ran in).
cat >"$work/split.py" <<'PY'
import collections, re, sys, time

log, frequency, cpus = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
# A thread's name without its pool index ("PhotoIndex_3" is one of the "PhotoIndex" workers).
def who(comm):
    return re.sub(r"_\d+$", "", comm)
def library(dso):
    dso = dso.strip("()")
    name = dso.rsplit("/", 1)[-1]
    return re.sub(r"\.so[.\d]*$", "", name) or "unknown"
by_who, by_lib, by_second = collections.Counter(), collections.Counter(), collections.defaultdict(collections.Counter)
first = last = None
for line in sys.stdin:
    m = re.match(r"\s*(.+?)\s+\d+\s+(\d+)\.(\d+):\s+\S+\s+(\S*)", line)
    if not m:
        continue
    comm, secs, dso = who(m.group(1)), int(m.group(2)), m.group(4)
    at = float(m.group(2) + "." + m.group(3))
    by_who[comm] += 1
    by_lib[library(dso)] += 1
    by_second[secs][comm] += 1
    first = at if first is None else min(first, at)
    last = at if last is None else max(last, at)
total = sum(by_who.values())
if total == 0:
    sys.exit("no samples were recorded")
cpu = lambda n: n / frequency
print("-- processor time by who spent it (%.1f CPU-s in all)" % cpu(total))
for name, n in by_who.most_common(14):
    print("   %-22s %7.1f CPU-s %6.2f %%" % (name, cpu(n), 100.0 * n / total))
print("-- by library (self time)")
for name, n in by_lib.most_common(14):
    print("   %-22s %7.1f CPU-s %6.2f %%" % (name, cpu(n), 100.0 * n / total))
# The log's lines by the second of their stamp, on the day of the samples.
lines = collections.defaultdict(list)
day = time.localtime(first)
for text in open(log, encoding="utf-8", errors="replace"):
    s = re.match(r"\[(\d\d):(\d\d):(\d\d)\]\s*(.*)", text)
    if s:
        at = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, int(s.group(1)), int(s.group(2)), int(s.group(3)), 0, 0, -1))
        lines[int(at)].append(s.group(4)[:90])
busiest = [name for name, _ in by_who.most_common(6)]
print("-- second by second: the CPUs busy (of %d) in all and for the busiest, with the log's lines" % cpus)
print("   %-8s %5s  %s" % ("time", "all", "  ".join("%-10s" % b[:10] for b in busiest)))
for secs in range(int(first), int(last) + 1):
    row = by_second.get(secs, collections.Counter())
    print("   %-8s %5.1f  %s" % (time.strftime("%H:%M:%S", time.localtime(secs)), cpu(sum(row.values())),
                                "  ".join("%-10.1f" % cpu(row[b]) for b in busiest)))
    for text in lines.get(secs, []):
        print("              | " + text)
wall = last - first
print("-- the bound: %.1f CPU-s over %d CPU(s) take at least %.1f s, against %.1f s from the first sample to the last"
      % (cpu(total), cpus, cpu(total) / cpus, wall))
PY
perf script -i "$work/perf.data" -G -F comm,tid,time,ip,dso 2>/dev/null | python3 "$work/split.py" "$work/run.out" "$frequency" "$cpus"
