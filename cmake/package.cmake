# The Debian package of MIRLET and MIRSTAT: `cpack -G DEB` in the build
# directory makes mirlet_<version>_<arch>.deb of what `cmake --install` puts
# in place, installed under /usr.  Its dependencies on the shared libraries
# the programs link (the C library) are found by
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
# The Debian revision: the package's version is <version>-<revision>, and the
# top entry of doc/package/changelog names that version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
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
      "libc6 (>= 2.34), ${MIRLET_LIBARCHIVE_PACKAGE}")
endif()
# zip makes the bundles of the sample control file's `compress` line.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zip")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binkd, unzip")

# /usr/share/doc/mirlet holds the machine-readable copyright file and the
# Debian changelog, compressed as Debian keeps it (gzip -9n: no name, no time,
# so the same changelog makes the same file).  A version raised without a
# changelog entry for it stops the configure step.
set(MIRLET_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/doc/package/changelog)
file(STRINGS ${MIRLET_DEBIAN_CHANGELOG} MIRLET_CHANGELOG_TOP LIMIT_COUNT 1)
set(MIRLET_DEBIAN_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
string(REPLACE "." "\\." MIRLET_DEBIAN_VERSION_RE "${MIRLET_DEBIAN_VERSION}")
if(NOT MIRLET_CHANGELOG_TOP MATCHES "^mirlet \\(${MIRLET_DEBIAN_VERSION_RE}\\) ")
  message(FATAL_ERROR "doc/package/changelog: the top entry is not of mirlet ${MIRLET_DEBIAN_VERSION}: ${MIRLET_CHANGELOG_TOP}")
endif()
find_program(MIRLET_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND ${MIRLET_GZIP} -9nc ${MIRLET_DEBIAN_CHANGELOG} > ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  DEPENDS ${MIRLET_DEBIAN_CHANGELOG}
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/doc/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/")
include(CPack)
