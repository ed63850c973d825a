# What `cmake --install` puts where, and the Debian package `cpack -G DEB` builds from it. The
# program looks for its music in the data folder of the prefix it was configured with, so a
# package is built from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr.

install(FILES ${CMAKE_BINARY_DIR}/halcyon.mod DESTINATION ${CMAKE_INSTALL_DATADIR}/halcyon)

# Debian keeps manual pages and the changelog compressed, without time stamps (gzip -n).
set(halcyon_compressed ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${halcyon_compressed}/halcyon.1.gz ${halcyon_compressed}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${halcyon_compressed}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/man/halcyon.1 > ${halcyon_compressed}/halcyon.1.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${halcyon_compressed}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/man/halcyon.1 ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(halcyon_compressed ALL
  DEPENDS ${halcyon_compressed}/halcyon.1.gz ${halcyon_compressed}/changelog.gz)
install(FILES ${halcyon_compressed}/halcyon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md packaging/copyright ${halcyon_compressed}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pictures keep their folders, so that the README's links hold.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.png")

set(HALCYON_MAINTAINER "HALCYON developers <halcyon@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME halcyon)
set(CPACK_PACKAGE_VENDOR "HALCYON")
set(CPACK_PACKAGE_CONTACT "${HALCYON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "membership application form of the HALCYON group")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALCYON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The music plays through SDL2, which the program loads only when music starts: the
# executable does not link it, so shlibdeps cannot find it and it is named here. CPack adds
# what shlibdeps finds to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
# CPack puts the summary first and indents these lines as the extended description.
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen, text-mode application form for a terminal: a title screen and
five pages of questions, faded in and out in emulated VGA colours, with its own
line editor, while a tracker module plays. The answers are written to
halcyon.app in the current folder.")
include(CPack)
