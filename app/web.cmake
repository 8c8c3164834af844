# The show in a web page: build-web/page/ is a folder of static files (the page, its scripts,
# the audio worklet and the module), to be served from anywhere over HTTP.
if(NOT TARGET platform_web)
  return()
endif()

set(page_dir ${CMAKE_BINARY_DIR}/page)

# Functions that never give the page a turn but that Asyncify would instrument, since they may
# throw the fatal error through a JavaScript call: the screen's checks that the scenes call for
# every cell. Left to it, they and the loops that call them save and test its state around each
# call: the whole show on the simulated machine took 93-107 ms under Node with them instrumented,
# 88-97 ms without (web_asyncify_bench, four runs each, interleaved). The act starts' decoder,
# which the page calls once before any run, is left alone too: instrumented, it added 6.7 kB
# gzipped to the program, 5.3 kB without.
set(show_asyncify_remove
  "-sASYNCIFY_REMOVE=['machine::TextScreen::RefuseColour*','machine::TextScreen::ReadCellByte*',\
'machine::TextScreen::WriteCellByte*','machine::TextScreen::MoveCursor*','show::Show::GetCellAttr*',\
'show::Show::SetCellAttr*','app::DecodeActStarts*','app::(anonymous namespace)::Read*',\
'web_take_act_starts']")
add_executable(show_page web_main.cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/act_starts_digest.h)
target_include_directories(show_page PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(show_page PRIVATE app_core platform_web show_warnings)
set_target_properties(show_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${page_dir} SUFFIX ".js")
target_link_options(show_page PRIVATE
  -fexceptions
  # The show's loop gives the page turns from inside the clock: web_host_yield unwinds the stack
  # to the page's event loop and rewinds it afterwards. 64 KiB holds the deepest stack, from the
  # page's call down through a scene, the pump and the player to the clock.
  -sASYNCIFY=1
  "-sASYNCIFY_IMPORTS=['web_host_yield']"
  -sASYNCIFY_STACK_SIZE=65536
  ${show_asyncify_remove}
  -sMODULARIZE=1
  -sEXPORT_ES6=1
  -sEXPORT_NAME=createShowModule
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1
  -sINVOKE_RUN=0
  "-sEXPORTED_RUNTIME_METHODS=['ccall','UTF8ToString']"
  --no-entry)

# show-data.js: the module's interface and the steady show's map, written by a build step run
# under Node (the same show as the module's, so the same map; 0.3 s here).
add_executable(web_page_data web_page_data.cpp)
target_link_libraries(web_page_data PRIVATE app_core show_warnings)
# NODERAWFS: it writes act-starts.bin, bytes the console would not pass, to a file.
target_link_options(web_page_data PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sNODERAWFS=1)
set_target_properties(web_page_data PROPERTIES SUFFIX ".js")
find_program(SHOW_NODE NAMES node nodejs REQUIRED)
add_custom_command(
  OUTPUT ${page_dir}/show-data.js
  COMMAND ${SHOW_NODE} $<TARGET_FILE:web_page_data> > ${page_dir}/show-data.js.new
  COMMAND ${CMAKE_COMMAND} -E rename ${page_dir}/show-data.js.new ${page_dir}/show-data.js
  DEPENDS web_page_data
  VERBATIM)
# act-starts.bin: the state at each act's start and act 2's step states (67 kB, 4.6 kB gzipped),
# and the digest the module takes it by, so that a module whose show changed refuses an old file
# (0.4 s here).
set(digest_header ${CMAKE_CURRENT_BINARY_DIR}/generated/act_starts_digest.h)
add_custom_command(
  OUTPUT ${page_dir}/act-starts.bin ${digest_header}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${SHOW_NODE} $<TARGET_FILE:web_page_data> act-starts ${page_dir}/act-starts.bin.new
          > ${digest_header}.new
  COMMAND ${CMAKE_COMMAND} -E rename ${page_dir}/act-starts.bin.new ${page_dir}/act-starts.bin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${digest_header}.new ${digest_header}
  DEPENDS web_page_data
  VERBATIM)

# The page's own files, copied beside the module.
set(page_sources index.html main.js page.js keys.js timeline.js layout.js sound.js program.js screen.js
    cells-gl.js screen-worker.js
    from-file.js no-module.js noscript.css icon.svg style.css tone-worklet.js tone-synth.js)
set(page_copies "")
foreach(file ${page_sources})
  add_custom_command(
    OUTPUT ${page_dir}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${file} ${page_dir}/${file}
    DEPENDS ${PROJECT_SOURCE_DIR}/web/${file}
    VERBATIM)
  list(APPEND page_copies ${page_dir}/${file})
endforeach()
add_custom_target(show_page_files ALL DEPENDS ${page_copies} ${page_dir}/show-data.js
                  ${page_dir}/act-starts.bin)
add_dependencies(show_page show_page_files)

# What Asyncify costs the show (platform/README.md): the same bench without and with it, built
# only when asked for.
foreach(variant plain asyncify)
  set(bench web_asyncify_bench)
  if(variant STREQUAL "plain")
    set(bench web_asyncify_bench_plain)
  endif()
  add_executable(${bench} EXCLUDE_FROM_ALL web_asyncify_bench.cpp)
  target_link_libraries(${bench} PRIVATE app_core show_warnings)
  target_link_options(${bench} PRIVATE -fexceptions -sSINGLE_FILE=1 -sENVIRONMENT=node)
  set_target_properties(${bench} PROPERTIES SUFFIX ".js")
  if(variant STREQUAL "asyncify")
    target_compile_definitions(${bench} PRIVATE SHOW_BENCH_TURNS=1)
    target_link_options(${bench} PRIVATE -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
                        ${show_asyncify_remove})
  endif()
endforeach()
