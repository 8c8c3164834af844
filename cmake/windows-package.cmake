# The Windows build's package: build-windows/textshow-VERSION-win64.zip holds show.exe (stripped),
# SDL2.dll, and the README and the licence as text with Windows line ends. SDL2.dll also goes
# beside show.exe in the build, so that the program runs from there.
find_file(SHOW_SDL2_DLL SDL2.dll PATHS ${SHOW_WINDOWS_PREFIX}/bin NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT SHOW_SDL2_DLL)
  message(STATUS "No SDL2.dll in ${SHOW_WINDOWS_PREFIX}/bin: the Windows package is not made "
                 "(scripts/build-windows builds SDL2)")
  return()
endif()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/SDL2.dll
                   COMMAND ${CMAKE_COMMAND} -E copy ${SHOW_SDL2_DLL} ${CMAKE_BINARY_DIR}/SDL2.dll
                   DEPENDS ${SHOW_SDL2_DLL} VERBATIM)
add_custom_target(sdl2_dll ALL DEPENDS ${CMAKE_BINARY_DIR}/SDL2.dll)

set(package_name textshow-${PROJECT_VERSION}-win64)
set(package_zip ${CMAKE_BINARY_DIR}/${package_name}.zip)
add_custom_command(
  OUTPUT ${package_zip}
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${CMAKE_BINARY_DIR}/package/${package_name}
          -DZIP=${package_zip} -DPROGRAM=$<TARGET_FILE:show> -DSTRIP=${CMAKE_STRIP}
          -DSDL2_DLL=${SHOW_SDL2_DLL} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -P ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake
  DEPENDS show ${SHOW_SDL2_DLL} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake
  COMMENT "Making ${package_name}.zip"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${package_zip})
