# 64-bit ARM Linux with Debian's cross compiler and Debian's arm64 Qt 6, which
# multiarch installs beside the native one (/usr/lib/aarch64-linux-gnu). Qt's
# build tools (moc, rcc, uic) are the host's: Qt looks them up under
# QT_HOST_PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TOOLCHAIN_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOOLCHAIN_PREFIX})

# Libraries, headers and CMake packages of the target come from its multiarch
# folders under /usr and from the cross compiler's own root; programs that
# run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# ctest runs the ARM64 programs under qemu-user. The arm64 loader and libraries
# sit in their multiarch places under /, where qemu looks for them by default.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
