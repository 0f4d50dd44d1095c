# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, the
# target's libraries from the arm64 multiarch packages (/usr/lib/aarch64-linux-gnu,
# which CMake finds from the compiler), and programs run through qemu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Tests and test discovery run the target's programs through the user-mode
# emulator; the programs they start in turn need qemu registered with
# binfmt_misc. The multiarch libc6:arm64 provides the target's loader.
find_program(TONEMILL_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TONEMILL_QEMU_AARCH64})

# pkg-config reads the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
