#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan; build/fuzz) and runs them.
#
#   scripts/fuzz.sh                  every target for 10 minutes
#   scripts/fuzz.sh --time 60 http   one target for 60 s
#   scripts/fuzz.sh --runs 1000000   every target for a million inputs
#   scripts/fuzz.sh --smoke          the test command's run: seeds, regressions
#                                    and 20000 further inputs per target
#
# Options: --no-build skips the build; --seed N fixes the random seed (the smoke
# run uses seed 1 unless told otherwise, so that it is the same run every time).
# Seeds come from tests/fuzz/corpus/<target>/ and tests/fuzz/regressions/<target>/;
# what a run learns is kept in build/fuzz/work/<target>/ (never in the repo) and
# a finding's input in build/fuzz/findings/<target>/. One target runs at a time,
# in one process. The exit status is 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}

mode=time
limit=600
build=1
seed=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) mode=smoke ;;
    --time) mode=time; limit=$2; shift ;;
    --runs) mode=runs; limit=$2; shift ;;
    --no-build) build=0 ;;
    --seed) seed=$2; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi

if [ $build -eq 1 ]; then
  scripts/install-deps.sh --tests
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNORVAK_BUILD_FUZZ=ON -DNORVAK_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$BUILD" -j"${FUZZ_JOBS:-2}" --target $(printf 'fuzz_%s ' "${targets[@]}")
fi

failed=0
printf '%-10s %12s %10s %9s  %s\n' target execs exec/s findings result
for t in "${targets[@]}"; do
  bin=$BUILD/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "no fuzz target $t (build $bin first)" >&2
    failed=1
    continue
  fi
  work=$BUILD/work/$t
  findings=$BUILD/findings/$t
  log=$BUILD/logs/$t.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  if [ "$mode" = smoke ]; then
    # A fresh scratch corpus each time: the smoke run is the same run every time.
    rm -rf "$work"; mkdir -p "$work"
  fi
  dirs=("$work")
  for d in tests/fuzz/corpus/$t tests/fuzz/regressions/$t; do
    [ -d "$d" ] && dirs+=("$d")
  done
  args=(-artifact_prefix="$findings/" -print_final_stats=1 -timeout=10 -rss_limit_mb=2560 -seed="$seed")
  case $mode in
    # The test command's run is the same every time: a fixed seed unless one is given.
    smoke) args+=(-runs=20000); [ "$seed" = 0 ] && args=("${args[@]/-seed=0/-seed=1}") ;;
    runs) args+=(-runs="$limit") ;;
    time) args+=(-max_total_time="$limit") ;;
  esac
  before=$(find "$findings" -type f | wc -l)
  set +e
  "$bin" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  set -e
  after=$(find "$findings" -type f | wc -l)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  found=$((after - before))
  [ $rc -ne 0 ] && [ $found -eq 0 ] && found=1
  result=ok
  if [ $rc -ne 0 ] || [ $found -ne 0 ]; then
    result="FINDING (see $log)"
    failed=1
    grep -m3 -E 'ERROR: |FUZZ CHECK FAILED|runtime error|SUMMARY' "$log" | sed 's/^/    /' >&2 || true
  fi
  printf '%-10s %12s %10s %9s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$found" "$result"
done
exit $failed
