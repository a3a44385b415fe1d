# `cmake --install <build> --prefix <prefix>` lays out an installed tree:
#   <prefix>/lib/quellora/quellora             the host
#   <prefix>/lib/quellora/quellora-core        the Relay, beside the host where it looks for it
#   <prefix>/lib/quellora/quellora-guard       forks the guards of the host's process groups
#   <prefix>/lib/quellora/quellora-install.json  {"version", "target", "entries"}: marks the
#                                              folder as one the updater may replace as a whole,
#                                              and lists what this install put there
#   <prefix>/bin/quellora                      a link to the host
#   <prefix>/share/applications/quellora.desktop, <prefix>/share/icons/hicolor/*/apps/quellora.png
# An update replaces lib/quellora as a whole (src/platform/updater/README.md).
if(NOT TARGET quellora OR NOT TARGET quellora_core)
  return()
endif()
include(GNUInstallDirs)

set(QUELLORA_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/quellora)
set(QUELLORA_UPDATE_TARGET "linux-${CMAKE_SYSTEM_PROCESSOR}")

install(TARGETS quellora quellora_core quellora-guard RUNTIME DESTINATION ${QUELLORA_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_BINARY_DIR}/share/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The link in bin/ is relative, so the tree can be moved; the desktop entry names the host by
# its installed path, since the prefix's bin/ need not be on PATH.
file(RELATIVE_PATH host_from_bin /root/${CMAKE_INSTALL_BINDIR} /root/${QUELLORA_PROGRAM_DIR}/quellora)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
  file(REMOVE \"\${root}/${CMAKE_INSTALL_BINDIR}/quellora\")
  file(CREATE_LINK \"${host_from_bin}\" \"\${root}/${CMAKE_INSTALL_BINDIR}/quellora\" SYMBOLIC)
  message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_BINDIR}/quellora\")
  file(READ \"${PROJECT_SOURCE_DIR}/src/app/quellora.desktop\" entry)
  string(REPLACE \"Exec=quellora \" \"Exec=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quellora \" entry \"\${entry}\")
  file(WRITE \"\${root}/${CMAKE_INSTALL_DATADIR}/applications/quellora.desktop\" \"\${entry}\")
  message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_DATADIR}/applications/quellora.desktop\")
")

# Last, once everything is in place: the marker, listing what was installed in the program folder.
install(CODE "
  set(QUELLORA_PROGRAM_DIR \"${QUELLORA_PROGRAM_DIR}\")
  set(QUELLORA_APP_VERSION \"${QUELLORA_APP_VERSION}\")
  set(QUELLORA_UPDATE_TARGET \"${QUELLORA_UPDATE_TARGET}\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_marker.cmake)
