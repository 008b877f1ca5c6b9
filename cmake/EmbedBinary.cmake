# Writes the bytes of IN as a C++ array named SYMBOL into OUT. With SECTION the array is the
# only thing in that section of the object and holds exactly the file's bytes, so that a
# reader of the linked program finds the file as the section's contents; otherwise a zero
# follows the bytes (an empty file still makes an array).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
if(SECTION)
  if(size EQUAL 0)
    message(FATAL_ERROR "EmbedBinary: ${IN} is empty; a section needs bytes")
  endif()
  set(attribute "[[gnu::section(\"${SECTION}\")]] ")
  set(last "")
else()
  set(attribute "")
  set(last "0")
endif()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n"
  "${attribute}extern const unsigned char ${SYMBOL}[] = {\n${bytes}${last}};\n"
  "extern const unsigned ${SYMBOL}Size = ${size};\n")
