# The Debian package: `cpack -G DEB` in the build folder (scripts/package-deb) makes
# qk950-tool_<version>_amd64.deb from what `cmake --install` puts under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qk950-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QK_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "${QK_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware upgrade wizard for the QK-950 vehicle GPS tracker")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Upgrades the firmware of the QK-950 tracker over a USB-serial cable (YModem to its bootloader)\n\
and saves and restores the tracker's settings around the upgrade. Windows (wxWidgets) and the\n\
same pages in a terminal.")
if(QK_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QK_HOMEPAGE_URL}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The build keeps its debugging information; the installed program goes without it.
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the program links (wxWidgets' GTK build, libudev, the C++ run-time) with
# the versions this system's packages provide, so the package installs wherever those are, and apt pulls them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a CJK font the Chinese windows show empty boxes; the other languages do without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
include(CPack)
