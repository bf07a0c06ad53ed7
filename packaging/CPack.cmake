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
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The service is useless without wg and wg-quick, and wg-quick without ip; libc6 and libstdc++6
# come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "wireguard-tools, iproute2")
# What wg-quick runs for a provider's usual config (DNS =, AllowedIPs = 0.0.0.0/0): without them
# such a config fails with "exit status 127". openresolv and systemd-resolved honour the exclusive
# mode that keeps the LAN's name server out while the tunnel is up; Debian's resolvconf does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openresolv | systemd-resolved, nftables | iptables, procps")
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
