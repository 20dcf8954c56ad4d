#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan in build-fuzz/, then
# runs each for SECONDS on a scratch copy of its seeds (fuzz/corpus/<name>) and saved findings
# (fuzz/regressions/<name>, replayed first). The committed folders are never written.
#
#   fuzz/run.sh [SECONDS]        SECONDS per target, default 30
#
# Prints each target's executions and exits non-zero on any finding (a crash, a broken invariant,
# a leak, undefined behaviour, a timeout, running out of memory). The inputs that found something
# are kept in build-fuzz/findings/<name>/ with the target's log; to keep one as a regression case,
# copy it to fuzz/regressions/<name>/.
#
# Environment: CORVANE_FUZZ_CXX, a clang++ of version 16 or later (otherwise the newest found on
# PATH); FUZZ_JOBS, how many targets run at once (default: the number of cores).
#
# Without CORVANE_FUZZ_CXX, on Debian, the packages of clang 16, its libFuzzer and sanitizer
# runtimes and LLVM's symbolizer are installed first when missing (with apt-get when run as root;
# otherwise the command to run is printed and the script stops), as `make` does for the build's.
set -euo pipefail

seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
jobs=${FUZZ_JOBS:-$(nproc)}
started=$SECONDS

# Only fuzzing needs these, so `make test` leaves them out.
if [[ -z ${CORVANE_FUZZ_CXX:-} ]] && command -v dpkg-query >/dev/null 2>&1; then
  missing=()
  for package in clang-16 libclang-rt-16-dev llvm-16; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  if ((${#missing[@]} > 0)); then
    if [[ $(id -u) == 0 ]]; then
      echo "Installing: ${missing[*]}"
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    else
      echo "Missing packages. Run:"
      echo "  sudo apt-get install -y ${missing[*]}"
      exit 1
    fi
  fi
fi

# libstdc++ 12's <expected> needs what clang implements from version 16 on.
cxx=""
for candidate in ${CORVANE_FUZZ_CXX:-} clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  major=$("$candidate" -dumpversion | cut -d. -f1)
  if ((major >= 16)); then
    cxx=$(command -v "$candidate")
    break
  fi
done
if [[ -z $cxx ]]; then
  echo "fuzz/run.sh: no clang++ 16 or later found (Debian: apt-get install clang-16 libclang-rt-16-dev llvm-16)" >&2
  exit 1
fi

# Stack traces with function names need a symbolizer; any LLVM version reads clang 16's output.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]]; then
  for symbolizer in "$(dirname "$(readlink -f "$cxx")")/llvm-symbolizer" llvm-symbolizer-16 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null 2>&1; then
      ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")
      export ASAN_SYMBOLIZER_PATH
      break
    fi
  done
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

names=()
for source in "$root"/fuzz/*_fuzz.cc; do
  name=$(basename "$source" _fuzz.cc)
  names+=("$name")
done

# -O1 with line tables only, as fuzzers are usually built: quick to compile on a small machine,
# asserts left on, and enough for stack traces with file and line.
echo "== building ${#names[@]} fuzz targets with $cxx"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCORVANE_FUZZ=ON \
  -DBUILD_TESTING=OFF -DCORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target "${names[@]/%/_fuzz}"
echo "== built in $((SECONDS - started)) s; running each target for $seconds s, $jobs at once"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
findings=$build/findings
rm -rf "$findings"

run_target() {
  local name=$1 work=$scratch/$1 target=$build/fuzz/${1}_fuzz
  # A 32nd of the usual stack, as the replay tests have: recursion that grows with the input's
  # nesting shows within the fuzzer's input sizes.
  ulimit -s 256
  mkdir -p "$work/corpus" "$work/artifacts" "$work/failing"
  cp -R "$root/fuzz/corpus/$name/." "$work/corpus/"
  # Saved findings first, one by one: those that still fail are reported (and kept out of the
  # run, which would stop at them); those that pass seed the run.
  local file
  for file in "$root/fuzz/regressions/$name"/*; do
    [[ -f $file ]] || continue
    if "$target" -rss_limit_mb=2048 -timeout=10 "$file" >>"$work/regressions.log" 2>&1; then
      cp "$file" "$work/corpus/regression-$(basename "$file")"
    else
      cp "$file" "$work/failing/"
    fi
  done
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
              -artifact_prefix="$work/artifacts/")
  [[ -f $root/fuzz/dicts/$name.dict ]] && args+=(-dict="$root/fuzz/dicts/$name.dict")
  local rc=0
  "$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

for name in "${names[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
total=0
printf '%-16s %14s %10s %s\n' target executions "exec/s" result
for name in "${names[@]}"; do
  work=$scratch/$name
  rc=$(cat "$work/rc" 2>/dev/null || echo 1)
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log" | tail -n 1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$work/log" | tail -n 1)
  result=ok
  if [[ $rc != 0 ]] || [[ -n $(ls -A "$work/artifacts") ]]; then
    result="FINDING (exit $rc)"
    mkdir -p "$findings/$name"
    cp -R "$work/artifacts/." "$findings/$name/"
    cp "$work/log" "$findings/$name/log.txt"
  fi
  failing=$(find "$work/failing" -type f | wc -l)
  if ((failing > 0)); then
    [[ $result == ok ]] && result="" || result="$result, "
    result="${result}$failing saved finding(s) still failing"
    mkdir -p "$findings/$name/regressions"
    cp -R "$work/failing/." "$findings/$name/regressions/"
    cp "$work/regressions.log" "$findings/$name/regressions/log.txt"
  fi
  [[ $result == ok ]] || failed=$((failed + 1))
  total=$((total + ${execs:-0}))
  printf '%-16s %14s %10s %s\n' "$name" "${execs:-?}" "${rate:-?}" "$result"
done
echo "== $total executions in all, $((SECONDS - started)) s with the build"

if ((failed > 0)); then
  for name in "${names[@]}"; do
    [[ -d $findings/$name ]] || continue
    echo
    echo "== finding in $name (inputs and log in $findings/$name/):"
    if [[ -f $findings/$name/regressions/log.txt ]]; then
      echo "-- still failing in fuzz/regressions/$name/:"
      find "$findings/$name/regressions" -type f ! -name log.txt -printf '   %f\n' | sort
      grep -E 'invariant broken|runtime error|^SUMMARY' "$findings/$name/regressions/log.txt" | sort | uniq -c
    fi
    [[ -f $findings/$name/log.txt ]] || continue
    # The report: from the sanitizer's or the check's first line on.
    awk '/^==[0-9]+==|invariant broken|^SUMMARY|runtime error|Deadly signal|ERROR: libFuzzer/ {on=1} on' \
      "$findings/$name/log.txt" | head -n 60
    for input in "$findings/$name"/*; do
      [[ -f $input && $(basename "$input") != log.txt ]] || continue
      echo "-- input $(basename "$input") ($(wc -c <"$input") bytes), base64:"
      head -c 2048 "$input" | base64 -w 0
      echo
    done
  done
  echo
  echo "$failed of ${#names[@]} fuzz targets found something"
  exit 1
fi
echo "${#names[@]} fuzz targets ran clean"
