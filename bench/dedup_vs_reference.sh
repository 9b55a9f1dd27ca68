#!/usr/bin/env bash
# Compares the duplicate finder's scan and hashing with jdupes and rmlint on a media tree.
#
# usage: bench/dedup_vs_reference.sh TREE [ROUNDS]
#   TREE    a tree made by make_media_tree.sh (made there when TREE/src is absent; set
#           MAKE_MEDIA_TREE to the generator when it is not in a shared/bench folder beside the
#           repository). The sources are TREE/src/*.
#   ROUNDS  alternating rounds (default 5) of: our first run (empty hash cache), our second run
#           (the cache of the first), `jdupes -r` and `rmlint -T df`.
# env KESTRIX_DEDUP_FIND: the driver (default build/bench/kestrix_dedup_find).
#
# Ours runs as a dry run with software protection off (the tree plants an .exe in a Downloads
# folder, which would keep that folder out). Prints, for each tool, the median wall time (the
# whole process, start-up and reports included) and peak RSS and the group counts; for ours
# also the median of the driver's own figure, from run() to the line announcing the groups;
# then the ratios ours/jdupes and second/first in both measures, and the machine's load
# (uptime) before and after the rounds: other work on the machine weighs on every tool alike,
# as the rounds alternate.
set -euo pipefail
export LC_ALL=C
TREE=${1:?usage: dedup_vs_reference.sh TREE [ROUNDS]}
ROUNDS=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
DRIVER=${KESTRIX_DEDUP_FIND:-$here/build/bench/kestrix_dedup_find}
[ -x "$DRIVER" ] || { echo "driver not built: $DRIVER" >&2; exit 1; }
for t in jdupes rmlint /usr/bin/time; do command -v "$t" >/dev/null || { echo "missing $t (scripts/install-deps)" >&2; exit 1; }; done

if [ ! -d "$TREE/src" ]; then
  gen=${MAKE_MEDIA_TREE:-}
  for c in "$here/../shared/bench/make_media_tree.sh" "$here/../../shared/bench/make_media_tree.sh"; do
    [ -z "$gen" ] && [ -f "$c" ] && gen=$c
  done
  [ -n "$gen" ] || { echo "no make_media_tree.sh found; set MAKE_MEDIA_TREE" >&2; exit 1; }
  bash "$gen" "$TREE"
fi
mapfile -t SOURCES < <(find "$TREE/src" -mindepth 1 -maxdepth 1 -type d | sort)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Warm the page cache: every tool then reads from memory.
find "$TREE/src" -type f -exec cat {} + >/dev/null
load_before=$(uptime)

count_blank_separated() { awk 'BEGIN{RS=""} END{print NR+0}' "$1"; }

# timed NAME CMD...: appends "seconds peak_kb" to $work/NAME.times; output to $work/NAME.out
timed() {
  local name=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/$name.t" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
    echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; exit 1; }
  t1=$(date +%s%N)
  echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f", (b - a) / 1e9}') $(cat "$work/$name.t")" >>"$work/$name.times"
}

for ((r = 1; r <= ROUNDS; r++)); do
  rm -rf "$work/cache" "$work/dst"
  timed ours_first "$DRIVER" --quiet --no-software-protection --dst "$work/dst" --cache "$work/cache" "${SOURCES[@]}"
  sed -n 's/^time_to_groups_s=\([0-9.]*\).*/\1/p' "$work/ours_first.out" >>"$work/ours_first.to_groups"
  timed ours_second "$DRIVER" --quiet --no-software-protection --dst "$work/dst" --cache "$work/cache" "${SOURCES[@]}"
  sed -n 's/^time_to_groups_s=\([0-9.]*\).*/\1/p' "$work/ours_second.out" >>"$work/ours_second.to_groups"
  timed jdupes jdupes -r "${SOURCES[@]}"
  (cd "$work" && timed rmlint rmlint -T df -o fdupes:"$work/rmlint.fdupes" "${SOURCES[@]}")
done

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
declare -A secs rss
for name in ours_first ours_second jdupes rmlint; do
  secs[$name]=$(awk '{print $1}' "$work/$name.times" | median)
  rss[$name]=$(awk '{print $2}' "$work/$name.times" | median)
done
groups_first=$(sed -n 's/.* groups=\([0-9]*\).*/\1/p' "$work/ours_first.out")
groups_second=$(sed -n 's/.* groups=\([0-9]*\).*/\1/p' "$work/ours_second.out")
hits_second=$(sed -n 's/.* cache_hits=\([0-9]*\).*/\1/p' "$work/ours_second.out")
to_groups_first=$(median <"$work/ours_first.to_groups")
to_groups_second=$(median <"$work/ours_second.to_groups")
load_after=$(uptime)
groups_jdupes=$(count_blank_separated "$work/jdupes.out")
groups_rmlint=$(count_blank_separated "$work/rmlint.fdupes")
truth=""
[ -f "$TREE/truth/exact_duplicates.tsv" ] && truth=$(awk -F'\t' 'NR>1{g[$1]=1} END{print length(g)}' "$TREE/truth/exact_duplicates.tsv")

printf '%-12s %10s %12s %8s %12s\n' tool median_s peak_rss_kb groups to_groups_s
printf '%-12s %10s %12s %8s %12s\n' ours_first "${secs[ours_first]}" "${rss[ours_first]}" "$groups_first" "$to_groups_first"
printf '%-12s %10s %12s %8s %12s   (cache hits %s)\n' ours_second "${secs[ours_second]}" "${rss[ours_second]}" "$groups_second" "$to_groups_second" "$hits_second"
printf '%-12s %10s %12s %8s\n' jdupes "${secs[jdupes]}" "${rss[jdupes]}" "$groups_jdupes"
printf '%-12s %10s %12s %8s\n' rmlint "${secs[rmlint]}" "${rss[rmlint]}" "$groups_rmlint"
[ -n "$truth" ] && echo "planted exact groups (truth): $truth"
echo "(median_s: wall time of the whole process; to_groups_s: the driver's time from run() to the groups)"
awk -v a="${secs[ours_first]}" -v b="${secs[jdupes]}" -v c="${secs[ours_second]}" -v d="${secs[rmlint]}" \
    -v ga="$to_groups_first" -v gc="$to_groups_second" 'BEGIN{
  printf "wall:      ours_first/jdupes = %.2f   ours_first/rmlint = %.2f   ours_second/ours_first = %.2f\n",
    (b > 0 ? a / b : 0), (d > 0 ? a / d : 0), (a > 0 ? c / a : 0)
  printf "to groups: ours_first/jdupes = %.2f   ours_second/ours_first = %.2f\n",
    (b > 0 ? ga / b : 0), (ga > 0 ? gc / ga : 0) }'
echo "load before: $load_before"
echo "load after:  $load_after"
