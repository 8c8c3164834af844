# Each library's headers are reachable only by the library itself and by what links it.
#
# Sources name headers from the source root ("machine/clock.h", "platform/terminal/charset.h"),
# so the root itself must never be an include folder of a library: with it, show/show.cpp could
# include a host header and build. Instead each library gets an include root of its own in the
# build tree holding a link to its folder (or to its own headers, where sub-libraries share the
# folder), and publishes that root. A library sees its own headers and those of what it links,
# and a header from a higher layer is "No such file or directory". tests/layers proves it.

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

# show_expose_folder(TARGET FOLDER): FOLDER (relative to the source root) as "FOLDER/..." to
# TARGET and its dependents.
function(show_expose_folder target folder)
  set(root ${SHOW_INCLUDE_ROOT}/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  show_link(${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder})
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# show_expose_headers(TARGET FOLDER): only the headers directly in FOLDER, not its sub-folders
# (the host's base library shares platform/ with the backends below it).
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
