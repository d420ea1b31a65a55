# 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu).
# ctest runs what it builds under qemu-aarch64 (qemu-user), in the root that
# tests/build-arm64-root makes: Debian's arm64 C library, with its character
# set converters, and its control files, from which cpack computes the
# package's Depends.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/../build-arm64-root ABSOLUTE)
set(VERSION_TITLE_TARGET_ROOT ${root}
    CACHE PATH "Where tests/build-arm64-root puts Debian's arm64 C library")
set(VERSION_TITLE_TARGET_LIBRARIES ${VERSION_TITLE_TARGET_ROOT}/lib/aarch64-linux-gnu)
find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L ${VERSION_TITLE_TARGET_ROOT})
endif()
