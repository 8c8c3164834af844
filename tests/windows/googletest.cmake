# GoogleTest for the Windows build, from the sources Debian's googletest package installs, with
# the names find_package(GTest) gives.
set(SHOW_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${SHOW_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing from ${SHOW_GOOGLETEST_SOURCE}: install "
                      "Debian's googletest (scripts/build-windows does)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
# LTO over GoogleTest only slows the build.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
add_subdirectory(${SHOW_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own CMakeLists names its libraries GTest::gtest, GTest::gmock and so on.
