# 32-bit Windows with the mingw-w64 i686 cross compiler (posix threading variant, which
# GoogleTest needs for std::mutex). Binaries are linked statically: each is one .exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VEXIL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXIL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXIL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXIL_MINGW_PREFIX}-windres)
set(CMAKE_MC_COMPILER ${VEXIL_MINGW_PREFIX}-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXIL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The memory manager's 8-byte headers give 8-byte aligned payloads, like the system's own
# heap on 32-bit Windows; types that need more go through the aligned operator new.
# printf-style formatting follows C99 (%lld, %zu) on both targets.
set(CMAKE_CXX_FLAGS_INIT "-faligned-new=8 -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
