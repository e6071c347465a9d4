# Run by CPack once the Debian package's files are staged (CPACK_PRE_BUILD_SCRIPTS):
# removes from each staged program the sections Debian's own packaging removes beside
# the symbols CPACK_STRIP_FILES strips, the compilers' notes in .comment and .note.
file(GLOB_RECURSE staged_programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT staged_programs)
  message(FATAL_ERROR "DebianStrip.cmake: no program staged below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(program IN LISTS staged_programs)
  execute_process(COMMAND "${CPACK_PLUVO_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianStrip.cmake: ${CPACK_PLUVO_STRIP} failed on ${program}: ${error}")
  endif()
endforeach()
