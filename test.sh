#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the thread stress tests
# under ThreadSanitizer, and a short fuzzing run.
#   ./test.sh          everything
#   ./test.sh --fast   the plain build's fast tests only
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc)
"$top/scripts/setup.sh"

# With KARVO_DISCARD_BUILDS=1 (CI) each stage's build folder is removed once
# its tests pass: the trees together do not fit on a small disk.
discard() {
  if [ "${KARVO_DISCARD_BUILDS:-0}" = "1" ]; then rm -rf "$1"; fi
}

echo "== plain build"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${1:-}" = "--fast" ]; then
  (cd "$top/build" && ctest -L fast --output-on-failure -j "$jobs")
  exit 0
fi
(cd "$top/build" && ctest --output-on-failure -j "$jobs")
discard "$top/build"

echo "== sanitized build (ASan + UBSan)"
"$top/scripts/build.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKARVO_SANITIZE=ON -DKARVO_BENCH=OFF
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")
discard "$top/build-asan"

# ThreadSanitizer runs only the thread stress tests (tests/tsan). Some kernels
# map memory where it cannot work; a tiny probe decides before building.
echo "== ThreadSanitizer"
probe=$(mktemp -d)
if printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n' |
    "${CXX:-c++}" -x c++ -fsanitize=thread -o "$probe/probe" - 2>/dev/null && "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  "$top/scripts/build.sh" "$top/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVO_TSAN=ON
  (cd "$top/build-tsan" && ctest -L tsan --output-on-failure -j "$jobs")
  discard "$top/build-tsan"
else
  rm -rf "$probe"
  echo "ThreadSanitizer cannot run on this machine: stage skipped"
fi

echo "== fuzzing"
"$top/scripts/build.sh" "$top/build-fuzz" -DKARVO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$top/scripts/fuzz.sh" "$top/build-fuzz" "${KARVO_FUZZ_SECONDS:-20}"
