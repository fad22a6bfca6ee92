# 32-bit ARM Linux (armhf: ARMv7-A, hard-float VFP) with Debian's
# g++-arm-linux-gnueabihf; the programs it builds run under qemu-arm.
set(MSE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MSE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
