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

# vexil_embed_binary(<out cpp> <bin file> <symbol>): a .cpp defining
# `extern const unsigned char <symbol>[]` and `extern const unsigned <symbol>Size`.
function(vexil_embed_binary outcpp binfile symbol)
  add_custom_command(
    OUTPUT ${outcpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${binfile} -DOUT=${outcpp} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    DEPENDS ${binfile} ${PROJECT_SOURCE_DIR}/cmake/EmbedBinary.cmake
    VERBATIM)
endfunction()
