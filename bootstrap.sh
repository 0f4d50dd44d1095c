#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (or this one):
#   ./bootstrap.sh run    install what is missing, build, simulate the bundled
#                         HDR10+ example on a 500-nit panel (report in out/)
#   ./bootstrap.sh test   install what is missing, build, run every test stage
#   ./bootstrap.sh deps   only install what is missing
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config python3 python3-mpmath
  libgtest-dev libgmock-dev libbenchmark-dev libjsoncpp-dev libcli11-dev
  android-liblog-dev android-platform-system-core-headers
  clang libclang-rt-14-dev
)
JOBS=$(nproc 2>/dev/null || echo 2)

install_missing() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# build DIR [cmake options...]
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "$@")
}

case "${1:-}" in
  deps)
    install_missing
    ;;
  run)
    install_missing
    build build
    ./build/tools/tonemill simulate examples/metadata/three-scenes.json --out out/three-scenes
    echo "report: $(pwd)/out/three-scenes/report.html"
    ;;
  test)
    install_missing
    echo "== stage 1: release build, all tests"
    build build
    run_tests build
    echo "== stage 2: AddressSanitizer + UndefinedBehaviorSanitizer, all tests"
    build build-asan -DTONEMILL_SANITIZE=ON -DTONEMILL_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      run_tests build-asan -E '^abi_'
    echo "== stage 3: ThreadSanitizer, the tests that run writers and curves on several threads"
    build build-tsan -DTONEMILL_TSAN=ON -DTONEMILL_BUILD_BENCH=OFF
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -R 'TwoDisplays|Thread'
    echo "== stage 4: bounded fuzzing (libFuzzer, clang, ASan + UBSan), ${TONEMILL_FUZZ_SECONDS:-45} s per target"
    fuzz/run_fuzzers.sh "${TONEMILL_FUZZ_SECONDS:-45}"
    ;;
  *)
    echo "usage: $0 run|test|deps" >&2
    exit 2
    ;;
esac
