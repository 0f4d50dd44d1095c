#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (or this one):
#   ./bootstrap.sh run    install what is missing, build, simulate the bundled
#                         HDR10+ example on a 500-nit panel (report in out/)
#   ./bootstrap.sh test   install what is missing, build, run every test stage
#   ./bootstrap.sh deps   only install what is missing (for both commands)
set -euo pipefail
cd "$(dirname "$0")"

# The libraries the build links (their development packages). Installed for
# the host, and by the test command once more for arm64 (each name with
# ":arm64") to cross-build the same tree. A library the build links goes here.
LINKED=(
  libjsoncpp-dev android-liblog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libdav1d-dev
  libpng-dev libzimg-dev
)
# Everything for the host: tools, header-only packages, and the libraries above.
PACKAGES=(
  build-essential cmake pkg-config python3 python3-mpmath python3-distributed
  libcli11-dev android-platform-system-core-headers
  clang libclang-rt-14-dev
  "${LINKED[@]}"
)
# What only the tests use: FFmpeg's command-line programs and mkvmerge make
# the films of every size, depth, rate and container from the real pictures
# in tests/data/hdri (and ffprobe counts their frames independently); NumPy
# grades those pictures.
TEST_TOOLS=(ffmpeg mkvtoolnix python3-numpy)
# The arm64 stage's cross compiler and user-mode emulator (host programs).
ARM64_TOOLS=(g++-aarch64-linux-gnu qemu-user-static)
JOBS=$(nproc 2>/dev/null || echo 2)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# install_missing PACKAGE...: installs those not installed yet. A plain name is
# the host's package (or an architecture-independent one), NAME:arm64 the
# arm64 one.
install_missing() {
  local native missing=() package name arch
  native=$(dpkg --print-architecture)
  for package in "$@"; do
    name=${package%%:*}
    arch=$native
    [ "$name" = "$package" ] || arch=${package#*:}
    dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$package" 2>/dev/null |
      grep -qE "^installed ($arch|all)\$" || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The arm64 stage's packages: the cross toolchain and qemu, then every linked
# library for arm64 from Debian's multiarch archive (with qemu registered
# first, the packages' own aarch64 set-up programs run). Installing
# libc6:arm64 may upgrade the host's libc6 to the same version.
install_arm64() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  install_missing "${ARM64_TOOLS[@]}"
  register_qemu
  install_missing "${LINKED[@]/%/:arm64}"
}

# Registers qemu-aarch64 with binfmt_misc unless it is, so that the kernel
# runs aarch64 programs (the tests start the tool, the install test its
# consumer) through qemu. Needs root, as CI runs.
register_qemu() {
  local binfmt=/proc/sys/fs/binfmt_misc
  if [ -e "$binfmt/qemu-aarch64" ]; then
    grep -qx enabled "$binfmt/qemu-aarch64" || echo 1 | $SUDO tee "$binfmt/qemu-aarch64" >/dev/null
    return
  fi
  mountpoint -q "$binfmt" || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
  $SUDO tee "$binfmt/register" </usr/lib/binfmt.d/qemu-aarch64.conf >/dev/null
}

# The test stages' builds (sanitizers, arm64) keep line tables only (-g1):
# enough for a report's file and line, and a fifth less compile time than
# the full debug information of the release build.
LINE_TABLES=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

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
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$JOBS" "$@")
}

# run_all_tests DIR: the whole suite, where a skipped test is a failure too.
run_all_tests() {
  local log
  log=$(mktemp)
  run_tests "$1" | tee "$log"
  if grep -qE '\*\*\*(Skipped|Not Run)' "$log"; then
    echo "bootstrap: tests were skipped in $1" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

case "${1:-}" in
  deps)
    install_missing "${PACKAGES[@]}" "${TEST_TOOLS[@]}"
    ;;
  run)
    install_missing "${PACKAGES[@]}"
    build build
    ./build/tools/tonemill simulate examples/metadata/three-scenes.json --out out/three-scenes
    echo "report: $(pwd)/out/three-scenes/report.html"
    ;;
  test)
    install_missing "${PACKAGES[@]}" "${TEST_TOOLS[@]}"
    echo "== stage 1: release build, all tests"
    build build
    run_tests build
    echo "== stage 1: the matrix: films of every common shape made from the real pictures, through every command of stage 1's tool"
    tests/matrix/run_matrix.py --tool build/tools/tonemill
    echo "== stage 2: AddressSanitizer + UndefinedBehaviorSanitizer, the tone curve's scalar path, all tests"
    build build-asan "${LINE_TABLES[@]}" -DTONEMILL_SANITIZE=ON -DTONEMILL_BUILD_BENCH=OFF -DTONEMILL_SCALAR_CURVE=ON
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp" run_tests build-asan -E '^abi_'
    echo "== stage 3: ThreadSanitizer, the tests that run writers, curves and the tool's pipelines on several threads"
    # Only the programs that hold those tests (and the tool they start):
    # analyze's decoding thread and measuring workers, render's decoding
    # thread, workers and encoder, also when they fail.
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LINE_TABLES[@]}" -DTONEMILL_TSAN=ON -DTONEMILL_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$JOBS" --target threading_test curve_test tools_test analysis_test render_test tonemill_cli
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizer/tsan.supp" run_tests build-tsan \
      -R 'TwoDisplays|Thread|AnalyzeCommand\.(TheResultDoesNotDependOnTheWorkers|BadInput)|RenderCommand\.(KeepsFrames|Refusals)'
    echo "== stage 4: bounded fuzzing (libFuzzer, clang, ASan + UBSan), ${TONEMILL_FUZZ_SECONDS:-45} s per target, one target per core"
    fuzz/run_fuzzers.sh "${TONEMILL_FUZZ_SECONDS:-45}"
    echo "== stage 4: the fixtures mutated through every command (stage 2's sanitizer build), ${TONEMILL_MUTATE_SECONDS:-60} s"
    fuzz/mutate_fixtures.py "${TONEMILL_MUTATE_SECONDS:-60}" --tool build-asan/tools/tonemill
    echo "== stage 5: arm64 cross build (g++-aarch64-linux-gnu), the library, the tool and all tests under qemu"
    install_arm64
    # The benchmarks are built and run on the host (stage 1); here they would
    # only add compile time, so the arm64 build makes the library, the tool
    # and every test.
    build build-arm64 "${LINE_TABLES[@]}" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/aarch64-linux-gnu.cmake" -DTONEMILL_BUILD_BENCH=OFF
    run_all_tests build-arm64
    echo "== stage 5: the matrix's metadata simulated by the arm64 tool under qemu: blocks equal to stage 1's"
    tests/matrix/run_matrix.py --blocks build/matrix/arm64-blocks --tool build-arm64/tools/tonemill
    ;;
  *)
    echo "usage: $0 run|test|deps" >&2
    exit 2
    ;;
esac
