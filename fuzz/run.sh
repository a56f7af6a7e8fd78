#!/usr/bin/env bash
# Runs one fuzz target as our campaigns do: fuzz/run.sh TARGET MINUTES [WALL_MINUTES]
#   builds the fuzz tree (build/fuzz: clang, libFuzzer, ASan + UBSan) when needed, fuzzes for
#   MINUTES minutes of CPU time (or until WALL_MINUTES have passed, when given) at low priority with the target's dictionary, starting from its kept corpus
#   (fuzz/corpus/TARGET) and working in build/fuzz/work/TARGET, then merges what was found back
#   into fuzz/corpus/TARGET with -merge=1 (only inputs that add coverage are kept).
# Findings (crash-*, leak-*, timeout-*, oom-*) land in build/fuzz/findings/TARGET/; keep each
# under tests/data/crash/<reader>/ with a replay test once fixed. The last lines of the log
# (build/fuzz/logs/TARGET.log) give executions and coverage.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run.sh TARGET MINUTES}
minutes=${2:?usage: fuzz/run.sh TARGET MINUTES}
wall=${3:-0}
tree=build/fuzz
source scripts/deps.sh
morvellan_install_missing "${morvellan_fuzz_packages[@]}"

if [[ ! -f $tree/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S . -B $tree -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORVELLAN_FUZZ=ON -DBUILD_TESTING=OFF -DMORVELLAN_GUI=OFF -DMORVELLAN_BENCH=OFF >/dev/null
fi
# Runs started together (fuzz/campaign.sh) build one after the other.
mkdir -p $tree/logs
flock $tree/logs/.build.lock nice -n 10 cmake --build $tree -j 2 --target "$target" >/dev/null

# The longest input: room for a picture of some size, small enough for quick executions.
case $target in
  decoder_fuzz) max_len=16384 ;;
  clean_fuzz) max_len=32768 ;;
  *) max_len=65536 ;;
esac

corpus=fuzz/corpus/$target
work=$tree/work/$target
findings=$tree/findings/$target
mkdir -p "$corpus" "$work" "$findings" $tree/logs
dict=()
[[ -f fuzz/$target.dict ]] && dict=(-dict=fuzz/$target.dict)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each input must end in 300 s and 2 GiB; a finding stops the run (its input is kept). The time
# limit is of wall time: at nice 19 beside a build, an input of 1 s CPU (a clean-up with the
# sanitizers) took over 60 s, so shorter limits gave false hangs. MINUTES
# are minutes of CPU time: at low priority on a busy machine the run takes longer than that.
# With the scheduler's automatic grouping, nice counts only inside a session's group, and each
# group weighs as much as any other: the fuzzer runs in a session of its own whose group is put
# at the lowest weight, so it takes only what the rest of the machine leaves (the caller's
# session keeps its weight).
log=$tree/logs/$target.log
lowest=(setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' lowest)
"${lowest[@]}" $tree/fuzz/$target "${dict[@]}" -max_len=$max_len -rss_limit_mb=2048 -timeout=300 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$corpus" >"$log" 2>&1 &
pid=$!
tick=$(getconf CLK_TCK)
cpu=0
started=$SECONDS
while kill -0 $pid 2>/dev/null; do
  sleep 5
  ((wall > 0 && SECONDS - started >= wall * 60)) && kill -INT $pid 2>/dev/null || true
  if [[ -r /proc/$pid/stat ]]; then
    read -r -a st <"/proc/$pid/stat" || true
    cpu=$(((st[13] + st[14]) / tick))
    ((cpu >= minutes * 60)) && kill -INT $pid 2>/dev/null || true
  fi
done
wait $pid || true
execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
echo "$target: ${cpu} CPU-seconds in $(((SECONDS - started) / 60)) minutes, $execs executions" |
  tee -a $tree/logs/campaign.txt
grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" || true

# Keep the corpus small: a fresh merge of the kept inputs and the new ones.
merged=$tree/work/$target.merged
rm -rf "$merged" && mkdir -p "$merged"
"${lowest[@]}" $tree/fuzz/$target -merge=1 -max_len=$max_len -rss_limit_mb=2048 -timeout=300 \
  -artifact_prefix="$findings/merge-" "$merged" "$corpus" "$work" >$tree/logs/$target.merge.log 2>&1
if [[ -n $(ls -A "$merged") ]]; then
  rm -rf "$corpus" && mv "$merged" "$corpus"
fi
echo "$target: $(ls "$corpus" | wc -l) inputs kept; findings: $(ls "$findings" | wc -l)"
