#!/usr/bin/env bash
# Configures a Release build with the benchmarks (build-bench/), builds it and runs every
# benchmark program in bench/. Arguments are passed to each program, e.g.
#   scripts/bench.sh --benchmark_repetitions=3 --benchmark_filter=mixed
# By hand only: timings depend on the machine and its load.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
jobs=${BENCH_JOBS:-3}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTESSIVANE_BENCH=ON -DTESSIVANE_TESTS=OFF
cmake --build "$build" -j "$jobs"

status=0
for source in "$root"/bench/*.cpp; do
  program="$build/bench/$(basename "$source" .cpp)"
  echo "== $(basename "$program")"
  "$program" "$@" || status=1
done
exit "$status"
