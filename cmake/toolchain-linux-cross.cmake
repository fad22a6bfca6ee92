# Shared by the Linux cross toolchain files, which set MSE_CROSS_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and MSE_CROSS_QEMU first: Debian's cross compiler
# for the triple, and the programs it builds run under qemu-user with the
# triple's runtime libraries (/usr/<triple>, from the cross compiler's
# packages).
#
# Libraries of the target architecture come from Debian multiarch
# (libsndfile1-dev:arm64, say: /usr/lib/<triple>), found through the compiler's
# library architecture and pkg-config's directories for it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MSE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MSE_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${MSE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${MSE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MSE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
# The loader comes from /usr/<triple>; LD_LIBRARY_PATH makes the C and C++
# runtimes come from there too. Without it, where the target's libc is also
# installed by multiarch (/lib/<triple>, for libsndfile1:arm64 and the like),
# the loader of one build would start the libc of another, and threads hang.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MSE_CROSS_QEMU} -L /usr/${MSE_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${MSE_CROSS_TRIPLE}/lib)
