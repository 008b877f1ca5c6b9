# Run as a script (cmake -P) at build time: writes the manual page of a built tool with
# help2man from its --help, adding the --help of each of its subcommands (those that CLI11
# lists under "Subcommands:") as a section each and the written text of INCLUDE.
#
#   cmake -DPROGRAM=<tool> -DNAME=<one line> -DINCLUDE=<file.h2m> -DVERSION=<version>
#         -DHELP2MAN=<help2man> -DOUTPUT=<tool.1> -P GenerateManPage.cmake
foreach(variable PROGRAM NAME INCLUDE VERSION HELP2MAN OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "GenerateManPage.cmake needs -D${variable}=...")
  endif()
endforeach()
get_filename_component(tool ${PROGRAM} NAME)

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()

# Text shown as it stands in troff: backslashes and a leading '.' or '\'' would be requests.
function(troff_verbatim text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(commands "")
string(FIND "${help}" "\nSubcommands:\n" start)
if(NOT start EQUAL -1)
  math(EXPR start "${start} + 14")
  string(SUBSTRING "${help}" ${start} -1 listed)
  # One line each, "  NAME   what it does", up to the first line that is not indented.
  string(REPLACE ";" "," listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
      break()
    endif()
    set(command ${CMAKE_MATCH_1})
    execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE commandHelp RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${command} --help exited with ${status}")
    endif()
    string(STRIP "${commandHelp}" commandHelp)
    troff_verbatim("${commandHelp}" commandHelp)
    string(APPEND commands ".SS \"${tool} ${command}\"\n.nf\n${commandHelp}\n.fi\n")
  endforeach()
endif()

# The commands come first, before the written sections that follow them.
set(includes "")
if(NOT commands STREQUAL "")
  file(WRITE ${OUTPUT}.h2m "[COMMANDS]\n${commands}")
  list(APPEND includes --include=${OUTPUT}.h2m)
endif()
list(APPEND includes --include=${INCLUDE})

# help2man asks the tool for its version itself when the tool answers --version.
set(versionArguments "")
execute_process(COMMAND ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  set(versionArguments --version-string=${VERSION})
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${NAME} ${includes}
          ${versionArguments} --output=${OUTPUT}.new ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
