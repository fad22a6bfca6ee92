# 64-bit ARM Linux (arm64) with Debian's g++-aarch64-linux-gnu; the programs
# it builds run under qemu-aarch64.
set(MSE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MSE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
