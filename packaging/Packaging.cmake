# What `cmake --install` puts where, and the Debian package `cpack -G DEB` builds from it. The
# package is for /usr whatever prefix the tree was configured for (cpack installs with the prefix
# /usr into its scratch root), and the program finds its music from its own folder, so any tree
# makes the same package.

install(FILES ${CMAKE_BINARY_DIR}/halcyon.mod DESTINATION ${CMAKE_INSTALL_DATADIR}/halcyon)

# The manual page carries the project's version and the month it was configured in (from
# SOURCE_DATE_EPOCH when that is set, for a reproducible page).
string(TIMESTAMP HALCYON_MAN_DATE "%B %Y" UTC)
configure_file(${CMAKE_SOURCE_DIR}/man/halcyon.1.in ${CMAKE_BINARY_DIR}/man/halcyon.1 @ONLY)

# The changelog's newest entry names the version being packaged.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog halcyon_changelog_top LIMIT_COUNT 1)
if(NOT halcyon_changelog_top MATCHES "^halcyon \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog does not begin with version ${PROJECT_VERSION}: "
                  "${halcyon_changelog_top}")
endif()

# Debian keeps manual pages and the changelog compressed, without time stamps (gzip -n).
set(halcyon_compressed ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${halcyon_compressed}/halcyon.1.gz ${halcyon_compressed}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${halcyon_compressed}
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/man/halcyon.1 > ${halcyon_compressed}/halcyon.1.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${halcyon_compressed}/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/man/halcyon.1 ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(halcyon_compressed ALL
  DEPENDS ${halcyon_compressed}/halcyon.1.gz ${halcyon_compressed}/changelog.gz)
install(FILES ${halcyon_compressed}/halcyon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md packaging/copyright ${halcyon_compressed}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pictures keep their folders, so that the README's links hold.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.png")

# Telnet callers: the socket and service units, the user they run as and their spool folder.
# The folders follow the prefix the files are installed with, which is known only then (cpack's
# is /usr, `cmake --install --prefix` may give another): for /usr they are Debian 12's own, the
# units in /lib/systemd/system and the user and spool in /usr/lib; under any other prefix all of
# them stay below it, where systemd also looks (/usr/local/lib/systemd/system and so on). They do
# not depend on what the build machine has installed.
install(CODE "
  set(halcyon_unit_dir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(halcyon_unit_dir /lib/systemd/system)
  endif()
  # The telnet callers' socket and service; for callers from a web page, the WebSocket
  # gateway's socket and service and the form's own loopback telnet socket behind it.
  file(INSTALL DESTINATION \"\${halcyon_unit_dir}\" TYPE FILE FILES
       \"${CMAKE_SOURCE_DIR}/packaging/systemd/halcyon.socket\"
       \"${CMAKE_SOURCE_DIR}/packaging/systemd/halcyon@.service\"
       \"${CMAKE_SOURCE_DIR}/packaging/systemd/halcyon-web.socket\"
       \"${CMAKE_SOURCE_DIR}/packaging/systemd/halcyon-web.service\"
       \"${CMAKE_SOURCE_DIR}/packaging/systemd/halcyon-web-telnet.socket\"
       \"${CMAKE_SOURCE_DIR}/packaging/systemd/halcyon-web-telnet@.service\")
")
install(FILES packaging/sysusers/halcyon.conf DESTINATION lib/sysusers.d)
install(FILES packaging/tmpfiles/halcyon.conf DESTINATION lib/tmpfiles.d)
# The board's web server serves the page and passes its WebSocket on: an nginx example site.
install(FILES packaging/examples/nginx/halcyon DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nginx)
# The web units run the gateway from Debian's websockify.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "websockify, nginx")
# The xinetd service is an example only, in the folder it is copied to: xinetd would start it the
# moment it were in /etc/xinetd.d.
install(FILES packaging/xinetd/halcyon DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/xinetd.d)
# The SSH login is an example too: sshd would take it up the moment it were in
# /etc/ssh/sshd_config.d, before its account exists.
install(FILES packaging/examples/sshd/halcyon.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/sshd)

set(HALCYON_MAINTAINER "HALCYON developers <halcyon@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME halcyon)
set(CPACK_PACKAGE_VENDOR "HALCYON")
set(CPACK_PACKAGE_CONTACT "${HALCYON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "membership application form of the HALCYON group")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
# The maintainer scripts make the callers' user and spool on installation; the socket stays off.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary first and indents these lines as the extended description.
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen, text-mode application form for a terminal: a title screen and
five pages of questions, faded in and out in emulated VGA colours, with its own
line editor, while a tracker module plays. The answers are written to
halcyon.app in the current folder.
.
It also runs as a door for telnet callers of a bulletin board: from systemd
socket activation (halcyon.socket, off until enabled), from inetd, or from a
board that passes a DOOR32.SYS drop file, each finished application becoming a
new file in a spool folder.")
include(CPack)
