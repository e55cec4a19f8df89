#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on), then runs each for a bounded time,
# starting from its kept corpus, and prints the executions per target.
#
# usage: fuzz/run.sh [SECONDS-PER-TARGET] [TARGET...]
#   SECONDS-PER-TARGET  default 60; FUZZ_BUILD sets the build folder
#                       (default build-fuzz)
#
# An input that makes a target fail is saved under fuzz/found/TARGET/;
# once the fault is mended, move it into fuzz/corpus/TARGET/ so that every
# build replays it as a regression test.  Exits 1 when any target failed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(options scanner fnpath fnpath_dos wildmat walker walker_dos)
build=${FUZZ_BUILD:-$root/build-fuzz}

command -v clang++ >/dev/null || { echo "clang++ not installed: fuzzing skipped"; exit 77; }
CXX=clang++ cmake -B "$build" -S "$root" -DHEXPRY_FUZZ=ON -DHEXPRY_TESTS=OFF \
  -DHEXPRY_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# as many build jobs as CPUs, but no more than 8
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$build" -j"$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
summary=""
for t in "${targets[@]}"; do
  case $t in
    options) max_len=12000 ;;   # room for a 10,000-character argument
    scanner) max_len=8192 ;;
    *) max_len=4096 ;;
  esac
  mkdir -p "$work/$t/corpus" "$work/$t/found"
  log=$work/$t/log
  status=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=$max_len -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/$t/found/" \
    "$work/$t/corpus" "$here/corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(ls "$work/$t/corpus" | wc -l)
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    line=$(printf '%-11s ok    %12s executions  %5s new corpus inputs' "$t" "${execs:-?}" "$units")
  else
    failed=$((failed + 1))
    mkdir -p "$here/found/$t"
    cp "$work/$t/found/"* "$here/found/$t/" 2>/dev/null || true
    line=$(printf '%-11s FAIL  %12s executions  (status %d; inputs kept in fuzz/found/%s)' \
      "$t" "${execs:-?}" $status "$t")
    grep -E 'MISMATCH|ERROR|SUMMARY|^  (got|expected)' "$log" | head -20 || true
  fi
  echo "$line"
  summary+="$line"$'\n'
done
echo
echo "fuzzing, $seconds s per target:"
printf '%s' "$summary"
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
