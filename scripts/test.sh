#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings as errors), checks that each source compiles on its own, and runs every test.
#
# The web view's engine needs an X display: one Xvfb serves the whole run (one per test
# would race for display numbers under parallel ctest). It picks a free display itself
# and is stopped when the script ends.
#
# CTest runs two cases more than the machine has cores: a case that shows pages spends
# part of its time waiting on the engine's own processes. Arguments go on to ctest, so
# `-j N` sets another number.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan
# Each source must compile without the sources batched with it (cmake/compile_alone.py).
cmake --build --preset asan --target compile_alone

# The versions this run builds and runs against: a failure on another machine can then be
# told from a fault of the code.
echo "test: running against:"
dpkg-query -W -f='  ${Package} ${Version}\n' \
  libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libgtk-3-0 libglib2.0-0 libsoup-3.0-0 \
  libxml2 libicu72 libssl3 libcurl4 libsqlite3-0 libplist3 libthrift-0.17.0 zlib1g \
  libminizip1 libmd0 libhttp-parser2.9 libpsl5 libc-ares2 xvfb g++ 2>/dev/null || true
echo "  $(uname -srm), $(nproc) processors available"

source scripts/xvfb.sh
start_xvfb
ctest --preset asan -j "$(( $(nproc) + 2 ))" "$@"
