# How the program is installed and packaged. Tests, benchmarks and build tools (font_gen, the
# test fixtures and drivers) have no install rules, so nothing of them is ever installed.
#
# Installed as textshow, not show: Debian's MH mail readers (nmh, mmh, mailutils-mh) ship a
# command named show. The build's own program stays build/show.

if(EMSCRIPTEN)
  # The browser build has no program to install.
  return()
endif()
if(WIN32)
  # Windows: a zip to unpack anywhere.
  include(cmake/windows-package.cmake)
  return()
endif()

include(GNUInstallDirs)

# Two components:
#   textshow      `cmake --install --prefix P`: P/bin/textshow, the manual page, the licence
#                 and the README as they are;
#   textshow-deb  the same shaped as Debian policy wants it: the game in /usr/games, the
#                 manual page, the README and a changelog gzipped, the licence as copyright.
#                 Only ever installed into the package, never by a plain `cmake --install`
#                 (EXCLUDE_FROM_ALL).
set(textshow_docdir ${CMAKE_INSTALL_DATADIR}/doc/textshow)
set(textshow_mandir ${CMAKE_INSTALL_MANDIR}/man6)

# install(PROGRAMS) is not stripped by `cmake --install --strip` or CPACK_STRIP_FILES as
# install(TARGETS) is: this strips what it installed when asked to.
function(textshow_install_program destination component)
  install(PROGRAMS $<TARGET_FILE:show> DESTINATION ${destination} RENAME textshow
          COMPONENT ${component} ${ARGN})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                              --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/textshow\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component} ${ARGN})
endfunction()

# The manual page carries the project's version; the package's changelog entry is dated when
# the build is configured (or at SOURCE_DATE_EPOCH).
set(VERSION ${PROJECT_VERSION})
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(doc/textshow.6.in ${PROJECT_BINARY_DIR}/doc/textshow.6 @ONLY)
configure_file(doc/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
configure_file(README.md ${PROJECT_BINARY_DIR}/doc/README.md COPYONLY)

textshow_install_program(${CMAKE_INSTALL_BINDIR} textshow)
install(FILES ${PROJECT_BINARY_DIR}/doc/textshow.6 DESTINATION ${textshow_mandir}
        COMPONENT textshow)
install(FILES LICENSE README.md DESTINATION ${textshow_docdir} COMPONENT textshow)

# The manual page and documents compressed with gzip -9n (-n: no name or time stamp in the
# header, so the same page makes the same package).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(textshow_gzipped)
foreach(page IN ITEMS textshow.6 changelog README.md)
  set(page ${PROJECT_BINARY_DIR}/doc/${page})
  add_custom_command(OUTPUT ${page}.gz COMMAND ${GZIP_PROGRAM} -9nkf ${page} DEPENDS ${page}
                     VERBATIM)
  list(APPEND textshow_gzipped ${page}.gz)
endforeach()
add_custom_target(textshow_deb_docs ALL DEPENDS ${textshow_gzipped})
list(POP_FRONT textshow_gzipped textshow_man_gz)

textshow_install_program(games textshow-deb EXCLUDE_FROM_ALL)
install(FILES ${textshow_man_gz} DESTINATION ${textshow_mandir}
        COMPONENT textshow-deb EXCLUDE_FROM_ALL)
install(FILES ${textshow_gzipped} DESTINATION ${textshow_docdir}
        COMPONENT textshow-deb EXCLUDE_FROM_ALL)
install(FILES LICENSE DESTINATION ${textshow_docdir} RENAME copyright
        COMPONENT textshow-deb EXCLUDE_FROM_ALL)

# The package: one .deb of the Debian-shaped component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME textshow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The textshow developers")
# No real mailbox: .invalid is the name reserved for that.
set(CPACK_PACKAGE_CONTACT "The textshow developers <textshow@textshow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "self-running audiovisual show for an 80 x 50 colour text screen")
# Debian wants the lines of the long description at most 80 columns wide.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Four acts play in a fixed order in the terminal, or in a window of their
own, each a two-voice song played on a single square-wave tone under an
animated colour effect, each closed by a blur fade that smears and darkens
the screen: a greeting scattered over the screen in random colours, rows of
blocks coloured from a band of colours that wanders up and down, random
blocks stepping through the sixteen colours, and two thousand particles
counting themselves into the colours of the cells they cross. The second act
flickers rapidly; --calm limits it.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL textshow-deb)

# The runtime dependencies are read off the program's libraries by dpkg-shlibdeps (dpkg-dev);
# without it, the list it gives on Debian 12.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (Debian's dpkg-dev): the package's dependencies "
                 "are a fixed list")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.3.1), \
libsdl2-2.0-0 (>= 2.0.16), libstdc++6 (>= 12), libtinfo6 (>= 6), zlib1g (>= 1:1.2.0)")
endif()

include(CPack)
