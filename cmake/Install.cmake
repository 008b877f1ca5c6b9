# The authoring kit that `cmake --install` puts below a prefix, and its Debian package
# (cpack -G DEB). The places are those of cmake/InstallLayout.cmake.
#
# Native build: tvx and vreg with their manual pages, the native runner, the public halves of
# the development keys with their README (never a private key), the authoring guide, and the
# Windows runner of DASKELL_WINDOWS_RUNNER when one is given. Windows build: its runner alone,
# into the same place, so that installing both builds into one prefix gives the whole kit.
if(WIN32)
  install(TARGETS daskell RUNTIME DESTINATION ${DASKELL_INSTALL_RUNNER_DIR})
  return()
endif()

install(TARGETS tvx vreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS daskell RUNTIME DESTINATION ${DASKELL_INSTALL_NATIVE_RUNNER_DIR})
if(DASKELL_WINDOWS_RUNNER)
  install(PROGRAMS ${DASKELL_WINDOWS_RUNNER} DESTINATION ${DASKELL_INSTALL_RUNNER_DIR}
          RENAME ${DASKELL_WINDOWS_RUNNER_NAME})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/keys/dev/README.md ${PROJECT_SOURCE_DIR}/keys/dev/strong-public.bin
              ${PROJECT_SOURCE_DIR}/keys/dev/weak-public.blob
        DESTINATION ${DASKELL_INSTALL_KEYS_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/authoring.md DESTINATION ${DASKELL_INSTALL_DOC_DIR})

# Manual pages, section 1: help2man's rendering of each tool's --help (and of each tvx
# command's), with the written text of docs/man/<tool>.h2m.in around it.
find_program(DASKELL_HELP2MAN help2man REQUIRED)
set(DASKELL_MAN_RUNNER ${DASKELL_INSTALL_RUNNER_DIR}/${DASKELL_WINDOWS_RUNNER_NAME})
set(DASKELL_MAN_NATIVE_RUNNER ${DASKELL_INSTALL_NATIVE_RUNNER_DIR}/daskell)
set(DASKELL_MAN_KEYS ${DASKELL_INSTALL_KEYS_DIR}/)
set(DASKELL_MAN_DOC ${DASKELL_INSTALL_DOC_DIR})
set(DASKELL_MAN_SUMMARY_tvx "builds, signs and checks the archives and patch programs of the Daskell runner")
set(DASKELL_MAN_SUMMARY_vreg "shows and changes the registry hives of the Daskell runner's native build")
set(manPages)
foreach(name tvx vreg)
  set(include ${CMAKE_BINARY_DIR}/man/${name}.h2m)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${name}.h2m.in ${include} @ONLY)
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> "-DNAME=${DASKELL_MAN_SUMMARY_${name}}" -DINCLUDE=${include}
            -DVERSION=${PROJECT_VERSION} -DHELP2MAN=${DASKELL_HELP2MAN} -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/GenerateManPage.cmake
    DEPENDS ${name} ${include} ${PROJECT_SOURCE_DIR}/cmake/GenerateManPage.cmake
    COMMENT "Writing the manual page ${name}.1"
    VERBATIM)
  list(APPEND manPages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${manPages})
install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package of the kit. Its dependencies are those of the installed programs, as
# dpkg-shlibdeps finds them; GTK, which the native runner's error dialog loads when a display
# opens, is a suggestion, since the runner falls back to the terminal without it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daskell-authoring)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Daskell authors")
set(CPACK_PACKAGE_CONTACT "The Daskell authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Authoring kit for Daskell patch programs: tvx, vreg and the runners")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "tvx builds, signs and checks the archives that the Daskell runner runs, appends them to the "
       "runner and tells what a patch program would do to a game folder; vreg reads and writes the "
       "registry hives of the runner's native build.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libgtk-3-0")
set(CPACK_STRIP_FILES ON)
include(CPack)
