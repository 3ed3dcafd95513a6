#!/usr/bin/env bash
# Builds everything under AddressSanitizer with UndefinedBehaviorSanitizer (in build-asan/) and runs
# the whole suite, then builds under ThreadSanitizer (in build-tsan/) and runs the tests of the code
# that runs threads. Not part of CI: the sanitized suite runs several times slower.
#
#   bash scripts/sanitize.sh            # both
#   bash scripts/sanitize.sh asan       # or: tsan
#   JOBS=4 bash scripts/sanitize.sh     # build and test jobs (default: the number of processors)
#
# A report fails the test it happens in; CTest prints it (--output-on-failure). Extra arguments
# go to ctest (e.g. -R qv_tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}
# The tests of code that runs threads: the host's thread pool, graphs and render roads, the
# framework's parallel kernels, the device memory pools and the nodes' bridge.
tsan_tests=${BINOQ_TSAN_TESTS:-"qv_tests|krp_tests|core_tests|bridge_tests|multi_sample_tests"}

bash "$root/scripts/setup.sh"

# configure_and_build FOLDER FLAGS
configure_and_build() {
  local build=$1 flags=$2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
    >/dev/null
  cmake --build "$build" -j "$jobs"
}

status=0
if [ "$mode" = all ] || [ "$mode" = asan ]; then
  build=${BINOQ_ASAN_BUILD_DIR:-$root/build-asan}
  configure_and_build "$build" \
    "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # new_delete_type_mismatch is off: clFFT's plan repository (libclFFT, not ours) deletes its plans
  # through a base without a virtual destructor.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:new_delete_type_mismatch=0} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize-leaks.supp:print_suppressions=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 3600 "$@" || status=1
fi
if [ "$mode" = all ] || [ "$mode" = tsan ]; then
  build=${BINOQ_TSAN_BUILD_DIR:-$root/build-tsan}
  configure_and_build "$build" "-fsanitize=thread -fno-omit-frame-pointer"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 3600 -R "$tsan_tests" "$@" || status=1
fi
exit $status
