# What the installed system holds beyond each target's own install rule, and its Debian
# package (scripts/package builds it with cpack).
#
#   bin/tessivane                          the host command
#   lib/tessivane/                         the platform library
#   lib/tessivane/plugins/veltrion.bundle  the plug-in bundle
#   lib/frei0r-1/tessivane.so              the frei0r filter, where frei0r hosts look
#   share/man/man1/tessivane.1.gz          the man pages, one for each program in bin/
#   share/man/man1/tessivane-rsrc.1.gz
#   share/doc/tessivane/copyright          the copyright and the changelog, as Debian asks
#   share/doc/tessivane/changelog.gz
#   share/doc/tessivane/manual.pdf         the user's guide, as the bundle holds it

find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(page apps/tessivane/tessivane.1 tools/rsrc/tessivane-rsrc.1)
  get_filename_component(name ${page} NAME)
  set(man_page ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${page} > ${man_page}
    DEPENDS ${CMAKE_SOURCE_DIR}/${page}
    COMMENT "Compressing the man page ${name}")
  list(APPEND man_pages ${man_page})
endforeach()
add_custom_target(tessivane_man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TESSIVANE_BUNDLE_DIR}/Contents/Resources/manual.pdf
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian's own files in the package's doc folder: the copyright and the changelog, compressed.
set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the changelog")
add_custom_target(tessivane_changelog ALL DEPENDS ${changelog})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR brellik)
# A placeholder on a reserved domain until the project has an address of its own: Debian's
# checks refuse a local one.
set(TESSIVANE_MAINTAINER "Tessivane maintainers <tessivane@example.org>" CACHE STRING
  "The package's maintainer, name and address")
set(CPACK_PACKAGE_CONTACT "${TESSIVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video effect turning the picture inside a rectangle")
set(CPACK_PACKAGE_DESCRIPTION [=[
The veltrion effect turns the picture inside a rectangle about its centre by an
angle that moves from a start angle to an end angle over a clip. This package
holds the tessivane command, which renders clips through the plug-in with
FFmpeg, the plug-in bundle, and the same effect as a frei0r filter for ffmpeg,
melt and GStreamer.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Programs and libraries without their symbol tables, as Debian ships them.
set(CPACK_STRIP_FILES ON)
# Dependencies are the libraries the programs link, as dpkg-shlibdeps finds them; the platform
# library is the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
