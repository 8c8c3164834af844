# Each library's headers are reachable only by the library itself and by what links it.
#
# Sources name headers from the source root ("machine/clock.h", "platform/terminal/charset.h"),
# so the root itself must never be an include folder of a library: with it, show/show.cpp could
# include a host header and build. Instead each library gets an include root of its own in the
# build tree holding links to its public headers, and publishes that root. A library sees its own
# headers and those of what it links, and a header from a higher layer is "No such file or
# directory". tests/layers proves it.

set(SHOW_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)

# A link at LINK to TARGET, made anew when it points elsewhere (a build tree kept across a move
# of the source tree).
function(show_link target link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL target)
      return()
    endif()
    file(REMOVE ${link})
  endif()
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

# show_expose_headers(TARGET FOLDER): the headers directly in FOLDER (relative to the source root)
# as "FOLDER/name.h" to TARGET and its dependents. Sub-folders are not reached: the host's base
# library shares platform/ with the backends below it, and a library's private headers go in a
# detail/ folder of its own, which its sources include by a relative name ("detail/x.h").
function(show_expose_headers target folder)
  set(root ${SHOW_INCLUDE_ROOT}/${target})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR}/${folder} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  # A header removed from the folder must not stay reachable through an old link.
  file(GLOB stale RELATIVE ${root}/${folder} LIST_DIRECTORIES false ${root}/${folder}/*)
  foreach(name ${stale})
    if(NOT name IN_LIST headers)
      file(REMOVE ${root}/${folder}/${name})
    endif()
  endforeach()
  foreach(name ${headers})
    show_link(${PROJECT_SOURCE_DIR}/${folder}/${name} ${root}/${folder}/${name})
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
