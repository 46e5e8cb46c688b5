# Cross-build for 64-bit ARM Linux (arm64) with Debian's aarch64-linux-gnu
# toolchain. Every program of the tree runs under qemu-user (package
# qemu-user-static), with the arm64 libraries that Debian's multiarch
# installs beside the amd64 ones (-L /: the loader and libraries are looked
# for in the machine's own folders).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(TSNATIVE_ARCHITECTURE_DEBIAN arm64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
