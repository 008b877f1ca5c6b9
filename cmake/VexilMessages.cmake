# The message tables. resources/vexil.mc is compiled with windmc into the binary form that
# Windows keeps in a program's resources. On Windows that goes into every executable's
# resources; on POSIX the same binary is compiled into the program as a byte array and the
# layer reads it the way the system would. The POSIX layer's own texts for system codes
# come from vexil/os/posix/system.mc in the same way.
find_program(VEXIL_WINDMC NAMES i686-w64-mingw32-windmc x86_64-w64-mingw32-windmc windmc REQUIRED)

# vexil_compile_messages(<name> <mc file>): sets <name>_BIN and <name>_RC in the caller.
function(vexil_compile_messages name mcfile)
  set(outdir ${CMAKE_BINARY_DIR}/messages/${name})
  # windmc names the binary after the .mc file, and the .rc that it writes refers to it by
  # that name.
  set(bin ${outdir}/${name}_MSG00409.bin)
  add_custom_command(
    OUTPUT ${bin} ${outdir}/${name}.rc ${outdir}/${name}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${VEXIL_WINDMC} -A -b -r ${outdir} -h ${outdir} ${mcfile}
    DEPENDS ${mcfile}
    COMMENT "Compiling message table ${name}"
    VERBATIM)
  set(${name}_BIN ${bin} PARENT_SCOPE)
  set(${name}_RC ${outdir}/${name}.rc PARENT_SCOPE)
endfunction()

# vexil_embed_binary(<out cpp> <bin file> <symbol> [SECTION <name>]): a .cpp defining
# `extern const unsigned char <symbol>[]` and `extern const unsigned <symbol>Size`. With
# SECTION (ELF only) the array alone fills the named section, exactly the file's bytes.
function(vexil_embed_binary outcpp binfile symbol)
  cmake_parse_arguments(ARG "" "SECTION" "" ${ARGN})
  add_custom_command(
    OUTPUT ${outcpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${binfile} -DOUT=${outcpp} -DSYMBOL=${symbol} -DSECTION=${ARG_SECTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${binfile} ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    VERBATIM)
endfunction()

# vexil_program_resources(<rows> <out>): the program's resources beyond the message table.
# rows names a flat list of triples: type (digits for a numeric type), name, file. On Windows
# they become an .rc, <out> the object library that compiles it; on POSIX a table of
# embedded arrays, <out> the list of its generated sources. One list drives both, so the two
# targets always carry the same resources.
function(vexil_program_resources rows out)
  set(items ${${rows}})
  list(LENGTH items length)
  math(EXPR rest "${length} % 3")
  if(length EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "vexil_program_resources: ${rows} is not a list of type, name and file")
  endif()
  math(EXPR last "${length} - 1")
  set(outdir ${CMAKE_BINARY_DIR}/resources)
  set(files "")
  set(rc "// Generated from the resource list in vexil/CMakeLists.txt; do not edit.\n")
  set(declarations "")
  set(entries "")
  set(index 0)
  foreach(at RANGE 0 ${last} 3)
    math(EXPR nameAt "${at} + 1")
    math(EXPR fileAt "${at} + 2")
    list(GET items ${at} type)
    list(GET items ${nameAt} name)
    list(GET items ${fileAt} file)
    if(NOT EXISTS ${file} OR file MATCHES "\"")
      message(FATAL_ERROR "vexil_program_resources: resource ${name}: no usable file ${file}")
    endif()
    list(APPEND files ${file})
    string(APPEND rc "${name} ${type} \"${file}\"\n")
    set(symbol VexilResource${index})
    if(NOT WIN32)
      vexil_embed_binary(${outdir}/${symbol}.cpp ${file} ${symbol})
      list(APPEND sources ${outdir}/${symbol}.cpp)
    endif()
    string(APPEND declarations "extern const unsigned char ${symbol}[];\nextern const unsigned ${symbol}Size;\n")
    string(APPEND entries "    {\"${type}\", \"${name}\", ${symbol}, &${symbol}Size},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(WIN32)
    file(CONFIGURE OUTPUT ${outdir}/resources.rc CONTENT "${rc}" @ONLY)
    # The .rc names its files, which no dependency scan sees: a changed file rebuilds it.
    set_source_files_properties(${outdir}/resources.rc PROPERTIES OBJECT_DEPENDS "${files}")
    add_library(${out} OBJECT ${outdir}/resources.rc)
  else()
    file(CONFIGURE OUTPUT ${outdir}/resource_table.cpp CONTENT
"// Generated from the resource list in vexil/CMakeLists.txt; do not edit.
#include \"vexil/os/posix/resource_table.h\"

${declarations}
namespace VOs {

extern const ResourceEntry kProgramResources[] = {
${entries}};
extern const uint32_t kProgramResourceCount = ${index};

}  // namespace VOs
" @ONLY)
    list(APPEND sources ${outdir}/resource_table.cpp)
    set(${out} ${sources} PARENT_SCOPE)
  endif()
endfunction()

# vexil_rc_resources(<target> <rc file> [INCLUDE_DIRS dirs...] [DEPENDS files...]): an
# object library with the resources of an .rc (dialogs, icons, string tables) for the
# programs that link it; INCLUDE_DIRS are searched for the files it includes after its own
# folder, so that one .rc serves programs with different generated parts. On
# Windows the resource compiler's object; on POSIX the same .rc compiled to the binary .res
# form and embedded as VexilProgramRes, which the layer searches as Windows searches a
# module's resources (vexil/os/posix/resource.cpp). A program carries at most one such .rc.
find_program(VEXIL_WINDRES NAMES i686-w64-mingw32-windres x86_64-w64-mingw32-windres windres REQUIRED)
function(vexil_rc_resources target rcfile)
  cmake_parse_arguments(ARG "" "" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  get_filename_component(rcdir ${rcfile} DIRECTORY)
  if(WIN32)
    add_library(${target} OBJECT ${rcfile})
    # The .rc names its files, which no dependency scan sees: a changed file rebuilds it.
    set_source_files_properties(${rcfile} PROPERTIES OBJECT_DEPENDS "${ARG_DEPENDS}")
    target_include_directories(${target} PRIVATE ${rcdir} ${ARG_INCLUDE_DIRS})
  else()
    set(includes -I ${rcdir})
    foreach(dir ${ARG_INCLUDE_DIRS})
      list(APPEND includes -I ${dir})
    endforeach()
    set(res ${CMAKE_BINARY_DIR}/resources/${target}.res)
    set(cpp ${CMAKE_BINARY_DIR}/resources/${target}_res.cpp)
    add_custom_command(
      OUTPUT ${res}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
      COMMAND ${VEXIL_WINDRES} -J rc -O res ${includes} -i ${rcfile} -o ${res}
      DEPENDS ${rcfile} ${ARG_DEPENDS}
      WORKING_DIRECTORY ${rcdir}
      COMMENT "Compiling resources ${target}"
      VERBATIM)
    # In a section of its own, so that tools read it from the program file (tools/tvx).
    vexil_embed_binary(${cpp} ${res} VexilProgramRes SECTION vexil_rc)
    add_library(${target} OBJECT ${cpp})
  endif()
endfunction()
