# What every cross build for a Debian architecture shares; the per-architecture files set
# WIRELAMP_DEB_ARCH, WIRELAMP_TRIPLET, CMAKE_SYSTEM_PROCESSOR and WIRELAMP_QEMU first.
set(CMAKE_SYSTEM_NAME Linux)
# crossbuild-essential-<arch>'s compilers; they search the target's headers first and then the
# host's /usr/include, where the header-only Boost and GoogleTest's sources are shared by all.
set(CMAKE_C_COMPILER ${WIRELAMP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WIRELAMP_TRIPLET}-g++)
# Tests run through qemu-user called directly, so a host need not have binfmt_misc set up for it,
# with the target's loader and libraries from Debian's multiarch packages (libc6:<arch> and
# friends), the ones a board runs. Not the cross toolchain's own copies: with those, qemu-arm 7.2
# crashes an armhf program at its first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${WIRELAMP_QEMU} -L /)
