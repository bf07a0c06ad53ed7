# CPack settings for the Debian package `make deb` builds from the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wirelamp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Wirelamp developer <dev@wirelamp.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-page remote control for the WireGuard tunnel mullvad")
set(CPACK_PACKAGE_DESCRIPTION
  "Serves a web page on port 80 showing whether the WireGuard tunnel mullvad
is up, with one button that brings it up or down through wg-quick.
There is no login: use it on trusted networks only.
The systemd unit is installed disabled; start it with
systemctl enable --now wirelamp.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${WIRELAMP_DEB_ARCH})
# Time stamps in the package are those of the last commit (or, outside a git checkout, of the
# changelog's last entry), so the same sources pack to the same bytes whenever they are built.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
  OUTPUT_VARIABLE WIRELAMP_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT WIRELAMP_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  execute_process(COMMAND dpkg-parsechangelog -l ${CMAKE_CURRENT_LIST_DIR}/changelog -STimestamp
    OUTPUT_VARIABLE WIRELAMP_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
# cpack reads this file before it packs, so whoever runs it, CPack takes its time stamps from
# SOURCE_DATE_EPOCH (unless the caller set one) and dpkg-shlibdeps reads the Depends of the
# target's own libraries (Debian's multiarch packages libc6:<arch> and friends). libpsl is left out
# of what dpkg-shlibdeps names (CPack runs the command this variable holds, given before it looks
# for one) and named below instead.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackEnvironment.cmake CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @WIRELAMP_SOURCE_DATE_EPOCH@)
endif()
set(ENV{DEB_HOST_ARCH} @WIRELAMP_DEB_ARCH@)
set(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps -xlibpsl5 -xlibpsl5t64)
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackEnvironment.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalize.cmake)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The service is useless without wg and wg-quick, and wg-quick without ip; libc6 and libstdc++6
# come from dpkg-shlibdeps. libpsl (which recommends Debian's current list, publicsuffix) is named
# here: Debian 13 renamed it libpsl5t64 for 64-bit time, and on armhf that name provides no libpsl5,
# so what dpkg-shlibdeps says on Debian 12 could not be installed there. The same library serves
# either way: the service calls none of its functions that carry a time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wireguard-tools, iproute2, libpsl5 (>= 0.16.0) | libpsl5t64 (>= 0.16.0)")
# What wg-quick runs for a provider's usual config (DNS =, AllowedIPs = 0.0.0.0/0): without them
# such a config fails with "exit status 127". openresolv and systemd-resolved honour the exclusive
# mode that keeps the LAN's name server out while the tunnel is up; Debian's resolvconf does not.
# iptables too: providers' kill-switch PostUp lines call it, whichever filter wg-quick uses. And the
# system bus, over which wirelamp-try's systemd-run asks systemd to run the switch.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "openresolv | systemd-resolved, nftables | iptables, iptables, procps, default-dbus-system-bus | dbus-system-bus")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/deb/postinst
  ${CMAKE_CURRENT_LIST_DIR}/deb/prerm
  ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build keeps debug info for development; the package need not carry it.
set(CPACK_STRIP_FILES ON)
# The unit goes to /lib, outside the prefix: stage through DESTDIR so it lands in the package, not the host.
set(CPACK_SET_DESTDIR ON)
include(CPack)
