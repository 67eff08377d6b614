# The Debian package of MIRLET and MIRSTAT: `cpack -G DEB` in the build
# directory makes mirlet_<version>_<arch>.deb of what `cmake --install` puts
# in place, installed under /usr.  Its dependencies on the shared libraries
# the programs link (the C and C++ libraries, zlib) are found by
# dpkg-shlibdeps from the programs themselves; libarchive, which MIRLET loads
# only when a ZIP bundle comes, is named here.
set(CPACK_PACKAGE_NAME mirlet)
set(CPACK_PACKAGE_VENDOR "MIRLET")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail processor of a FidoNet point with a Hudson message base")
set(CPACK_PACKAGE_DESCRIPTION
    "MIRLET tosses the packets and ARCmail bundles that a FidoNet point's boss
node sends into a Hudson message base and a *.MSG netmail folder, and sends
the point's own echomail and netmail back, through file-attach messages or
the Binkley-style outbound of binkd. MIRSTAT shows the traffic history that
MIRLET keeps; `mirlet check` finds the mistakes of a set-up.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "MIRLET developers <mirlet@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(MIRLET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MIRLET_DPKG_SHLIBDEPS)
  # dpkg-shlibdeps adds what it finds to these.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${MIRLET_LIBARCHIVE_PACKAGE}")
else()
  # Without dpkg-dev the dependencies are named by hand: those of Debian 12.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libstdc++6 (>= 11), libgcc-s1 (>= 3.0), ${MIRLET_LIBARCHIVE_PACKAGE}, zlib1g (>= 1:1.1.4), libxxhash0 (>= 0.8)")
endif()
# zip makes the bundles of the sample control file's `compress` line.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zip")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, unzip")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/")
include(CPack)
