# Cross-building for Debian's arm64 (64-bit ARMv8 boards: Raspberry Pi 3, 4 and 5 with a 64-bit system).
set(WIRELAMP_DEB_ARCH arm64)
set(WIRELAMP_TRIPLET aarch64-linux-gnu)
set(WIRELAMP_QEMU qemu-aarch64-static)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
