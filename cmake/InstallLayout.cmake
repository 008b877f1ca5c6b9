# Where `cmake --install` puts the authoring kit below its prefix (GNUInstallDirs), known
# before the tools are defined: tvx finds the installed Windows runner, the default runner
# of its patch programs, by its place relative to tvx's own folder.
include(GNUInstallDirs)

# The runners that tvx appends payloads to: the Windows one is data to the native tools, the
# native one a program that nobody starts by hand.
set(DASKELL_INSTALL_RUNNER_DIR ${CMAKE_INSTALL_DATADIR}/daskell/runner)
set(DASKELL_INSTALL_NATIVE_RUNNER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/daskell)
set(DASKELL_INSTALL_KEYS_DIR ${CMAKE_INSTALL_DATADIR}/daskell/keys/dev)
set(DASKELL_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/daskell-authoring)
set(DASKELL_WINDOWS_RUNNER_NAME Daskell.exe)
# The native build installs and packages the Windows build's runner when it is named here.
if(NOT WIN32)
  set(DASKELL_WINDOWS_RUNNER "" CACHE FILEPATH
      "The Windows runner to install and package with the kit (the Windows build's runner/Daskell.exe)")
endif()

# The installed Windows runner as seen from the folder that holds tvx, with '/' between parts.
file(RELATIVE_PATH DASKELL_RUNNER_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/daskell/runner/${DASKELL_WINDOWS_RUNNER_NAME})
