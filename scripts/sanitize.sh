#!/usr/bin/env bash
# Builds everything under AddressSanitizer with UndefinedBehaviorSanitizer (in build-asan/) and runs
# the whole suite, then builds under ThreadSanitizer (in build-tsan/) the tests of the code that runs
# threads, with what they run, and runs them. Not part of CI: the sanitized suite runs several times
# slower.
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
# framework's parallel kernels, the device memory pools, the nodes' bridge, and the CPU family's
# fork-join passes (base, framework, imaging, geometry, features).
tsan_tests=${BINOQ_TSAN_TESTS:-"qv_tests|krp_tests|core_tests|bridge_tests|multi_sample_tests|cpu_"}

bash "$root/scripts/setup.sh"

# configure FOLDER FLAGS [CMAKE ARGUMENTS...]
configure() {
  local build=$1 flags=$2
  shift 2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
    "$@" >/dev/null
}

# The test executables (with what they depend on, plug-ins and host included) of the CTest tests whose
# names match REGEX: CTest names them `executable:shard/shards`.
# test_targets FOLDER REGEX
test_targets() {
  ctest --test-dir "$1" -N -R "$2" | sed -n 's/^ *Test *#[0-9]*: \([^:]*\):.*/\1/p' | sort -u
}

# ThreadSanitizer sees a happens-before edge only in instrumented code. oneTBB's scheduler lives in
# libtbb, so with Debian's binary every parallel_for looks like a race between the spawning thread
# and the workers. This builds Debian's own source of the installed oneTBB, with its thread
# sanitizer option, into FOLDER/tbb (once) and prints the folder of its CMake package.
# build_instrumented_tbb FOLDER
build_instrumented_tbb() {
  local work=$1/tbb
  local prefix=$work/install
  if [ ! -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]; then
    local version
    version=$(dpkg-query -W -f='${Version}' libtbb-dev)
    mkdir -p "$work/lists/partial"
    # A private source list: the machine's own apt configuration is left as it is.
    cat >"$work/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
    local apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
      -o "Dir::State::Lists=$work/lists")
    apt-get "${apt_options[@]}" update -qq >&2
    (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "onetbb=$version" >&2)
    rm -rf "$work/source"
    dpkg-source -x "$work"/onetbb_*.dsc "$work/source" >&2
    cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBB_EXAMPLES=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" >&2
    cmake --build "$work/build" -j "$jobs" >&2
    cmake --install "$work/build" >&2
  fi
  echo "$prefix/lib/cmake/TBB"
}

status=0
if [ "$mode" = all ] || [ "$mode" = asan ]; then
  build=${BINOQ_ASAN_BUILD_DIR:-$root/build-asan}
  configure "$build" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake --build "$build" -j "$jobs"
  # new_delete_type_mismatch is off: clFFT's plan repository (libclFFT, not ours) deletes its plans
  # through a base without a virtual destructor.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:new_delete_type_mismatch=0} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/sanitize-leaks.supp:print_suppressions=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 3600 "$@" || status=1
fi
if [ "$mode" = all ] || [ "$mode" = tsan ]; then
  build=${BINOQ_TSAN_BUILD_DIR:-$root/build-tsan}
  mkdir -p "$build"
  tbb_dir=$(build_instrumented_tbb "$build")
  configure "$build" "-fsanitize=thread -fno-omit-frame-pointer" -DTBB_DIR="$tbb_dir"
  # Only what the threading tests run: about half of the tree.
  mapfile -t targets < <(test_targets "$build" "$tsan_tests")
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
  # The chain-limit test validates a chain of hundreds of nodes, each holding its lock while it asks its
  # input: more locks at once than ThreadSanitizer's deadlock detector can track (64).
  GTEST_FILTER=${GTEST_FILTER:--GraphTest.ChainsLongerThanTheLimitAreRefusedBeforeRendering} \
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitize-threads.supp} \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 3600 -R "$tsan_tests" "$@" || status=1
fi
exit $status
