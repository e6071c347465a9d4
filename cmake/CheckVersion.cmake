# Checks that a program reports the project's version:
# cmake -DPROGRAM=prog -DEXPECTED=1.2.3 [-DRESOURCE=ON] -P CheckVersion.cmake
# Without RESOURCE the program is run with --version and must print "NAME EXPECTED";
# with RESOURCE the Windows program's version resource must hold FileVersion and
# ProductVersion "EXPECTED.0" (resources/version.rc).
if(RESOURCE)
  file(READ "${PROGRAM}" bytes HEX)
  foreach(field FileVersion ProductVersion)
    set(pattern "")
    foreach(text IN ITEMS "${field}" "${EXPECTED}.0")
      string(HEX "${text}" hex)
      string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
      string(APPEND pattern "${hex}")
      if(text STREQUAL field)
        string(APPEND pattern "0000(0000)?")  # the key's end and padding to 32 bits
      endif()
    endforeach()
    if(NOT bytes MATCHES "${pattern}")
      message(FATAL_ERROR "${PROGRAM}: no ${field} \"${EXPECTED}.0\" in its version resource")
    endif()
  endforeach()
  return()
endif()
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
get_filename_component(name "${PROGRAM}" NAME_WE)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "${name} ${EXPECTED}\n")
  message(FATAL_ERROR "${PROGRAM} --version: exit ${rc}, printed \"${out}\"; expected \"${name} ${EXPECTED}\"")
endif()
