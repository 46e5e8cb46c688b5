# Cross-build for 32-bit Linux (i386) with Debian's i686-linux-gnu toolchain.
# The programs run natively on an x86_64 kernel, against the i386 libraries
# that Debian's multiarch installs beside the amd64 ones (the JVM, libssl3,
# libstdc++6): no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Debian's name of the architecture: its JVM folder, its packages.
set(TSNATIVE_ARCHITECTURE_DEBIAN i386)
