# Cross-building for Debian's armhf (ARMv7 hard-float with VFPv3-D16: Raspberry Pi 2 and later with a
# 32-bit system); ARMv6 boards such as the first Pi and the Pi Zero cannot run it.
set(WIRELAMP_DEB_ARCH armhf)
set(WIRELAMP_TRIPLET arm-linux-gnueabihf)
set(WIRELAMP_QEMU qemu-arm-static)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
