# Every executable of the project: linked against the library, with the program's
# resources (the message table and the resource list of vexil/CMakeLists.txt) on Windows,
# entering through VexilStaticEntryPoint so that the memory manager starts before any static
# constructor.
function(vexil_executable target)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  vexil_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vexil_core)
  if(WIN32)
    target_sources(${target} PRIVATE ${VEXIL_MESSAGE_RC})
    target_link_libraries(${target} PRIVATE vexil_resources)
    if(ARG_GUI)
      target_link_options(${target} PRIVATE -mwindows -Wl,--entry=_VexilStaticEntryPointGui)
    else()
      target_link_options(${target} PRIVATE -Wl,--entry=_VexilStaticEntryPoint)
    endif()
  else()
    # The entry point runs from .preinit_array; nothing references it by name.
    target_link_options(${target} PRIVATE -Wl,--undefined=VexilStaticEntryPoint)
  endif()
endfunction()
