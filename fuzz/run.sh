#!/bin/sh
# Runs every fuzz target of BUILD (the clang build tree) for SECONDS each,
# from seeds made afresh by mkseeds.py and the corpus that earlier runs left
# in BUILD/corpus: one after the other, FUZZ_JOBS=N of them at a time, or
# all at once with FUZZ_PARALLEL=1 (one libFuzzer process per target). A crash input lands in
# BUILD/crashes/<target>/; the run then fails. Prints each target's
# executions, its rate per second and per CPU second, and the total time.
#   [FUZZ_JOBS=N | FUZZ_PARALLEL=1] fuzz/run.sh BUILD SECONDS [TARGET...]
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=${*:-"split_fuzz xml_fuzz json_fuzz report_fuzz scanner_fuzz writer_fuzz convert_fuzz blocks_fuzz query_fuzz origin_fuzz fold_fuzz"}

python3 "$here/mkseeds.py" "$build/seeds" || exit 1
start=$(date +%s)

# Runs one target; its exit status lands in BUILD/crashes/<target>.rc.
run_one() {
  t=$1
  case $t in
    convert_fuzz) max_len=16384 ;;
    blocks_fuzz) max_len=2048 ;;
    *) max_len=8192 ;;
  esac
  dict=""
  [ -f "$here/$t.dict" ] && dict="-dict=$here/$t.dict"
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  regressions="$here/regressions/$t"
  [ -d "$regressions" ] || regressions=""
  # The CPU time too: on a shared machine the rate per second of wall clock
  # says more about the neighbours than about the target.
  timed=""
  [ -x /usr/bin/time ] && timed="/usr/bin/time -o $build/crashes/$t.time -f %U+%S"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    $timed "$build/$t" -max_total_time="$seconds" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" $dict \
      "$build/corpus/$t" "$build/seeds/$t" $regressions >"$build/crashes/$t.log" 2>&1
  echo $? >"$build/crashes/$t.rc"
}

report() {
  t=$1
  log="$build/crashes/$t.log"
  rc=$(cat "$build/crashes/$t.rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  corpus=$(ls "$build/corpus/$t" | wc -l)
  cpu_rate=""
  if [ -s "$build/crashes/$t.time" ] && [ -n "$runs" ]; then
    cpu_rate=$(awk -v n="$runs" '{ split($0, a, "+"); c = a[1] + a[2];
      if (c > 0) printf ", %d per CPU second", n / c }' "$build/crashes/$t.time")
  fi
  if [ "$rc" -ne 0 ]; then
    failed="$failed $t"
    echo "$t: FAILED (exit $rc), see $log and $build/crashes/$t/"
    grep -m3 -E "ERROR|invariant|SUMMARY" "$log"
  else
    echo "$t: ${runs:-?} executions in ${seconds} s, ${rate:-?}/s$cpu_rate, corpus $corpus inputs"
  fi
}

failed=""
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  for t in $targets; do run_one "$t" & done
  wait
  for t in $targets; do report "$t"; done
else
  # FUZZ_JOBS targets at a time: each runs its full time, and with one job
  # a core each target gets the CPU seconds it would have alone.
  jobs=${FUZZ_JOBS:-1}
  batch=""
  n=0
  for t in $targets; do
    run_one "$t" &
    batch="$batch $t"
    n=$((n + 1))
    if [ "$n" -ge "$jobs" ]; then
      wait
      for b in $batch; do report "$b"; done
      batch=""
      n=0
    fi
  done
  wait
  for b in $batch; do report "$b"; done
fi
echo "fuzzing took $(( $(date +%s) - start )) s in all"
[ -z "$failed" ] || { echo "crashes in:$failed"; exit 1; }
