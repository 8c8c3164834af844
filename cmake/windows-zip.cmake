# cmake -P: stages the Windows package in STAGE and zips it into ZIP (see windows-package.cmake).
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
execute_process(COMMAND ${STRIP} --strip-unneeded -o ${STAGE}/show.exe ${PROGRAM}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${STRIP} --strip-unneeded -o ${STAGE}/SDL2.dll ${SDL2_DLL}
                COMMAND_ERROR_IS_FATAL ANY)
# Notepad and the rest read CR LF.
foreach(pair "${README};README.txt" "${LICENSE};LICENSE.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${to} "${text}")
endforeach()
get_filename_component(parent ${STAGE} DIRECTORY)
get_filename_component(name ${STAGE} NAME)
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${name}
                WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
