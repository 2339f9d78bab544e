# Where `cmake --install` puts the programs, and the Debian package CPack makes of them.
#   bin/                 kalorix-pc and the host-side tools; the package's own programs under
#                        names that clash with no system command (kalorix-install, ...)
#   share/kalorix/dist/  the programs as a distribution disk holds them (INSTALL.EXE, ...),
#                        which kalorix-sample puts on the sample machine
#   share/man/man1/      the manual pages
include(GNUInstallDirs)

install(TARGETS kalorix-pc kalorix-view kalorix-sample kalorix-archive
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Host name in bin/ for each distribution program. The stripped distribution copies are the
# ones installed; a sanitizer build's distribution holds scripts into the build tree, so there
# the programs themselves are.
set(host_names "install_program:kalorix-install" "lookup-stand-in:kalorix-lookup")
if(TARGET respack)
  list(APPEND host_names "respack:kalorix-respack")
endif()
foreach(pair ${KALORIX_DIST_PROGRAMS})
  string(REPLACE ":" ";" pair_list ${pair})
  list(GET pair_list 0 dist_target)
  list(GET pair_list 1 dist_name)
  if(KALORIX_SANITIZE)
    set(dist_file $<TARGET_FILE:${dist_target}>)
  else()
    set(dist_file ${KALORIX_DIST_DIR}/${dist_name})
  endif()
  install(PROGRAMS ${dist_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/kalorix/dist
          RENAME ${dist_name})
  foreach(host_pair ${host_names})
    string(REPLACE ":" ";" host_list ${host_pair})
    list(GET host_list 0 host_target)
    list(GET host_list 1 host_name)
    if(host_target STREQUAL dist_target)
      install(PROGRAMS ${dist_file} DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${host_name})
    endif()
  endforeach()
endforeach()

install(FILES docs/man/kalorix-pc.1 docs/man/kalorix-view.1 docs/man/kalorix-sample.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kalorix)
set(CPACK_PACKAGE_VENDOR "Kalorix")
set(CPACK_PACKAGE_CONTACT "Kalorix maintainers <kalorix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Kalorix installation kit and the virtual PC it runs on")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "The interactive text-mode installer of the Kalorix diet analysis package and its "
       "resource file maker, with kalorix-pc, a virtual PC with drive letters mapped to host "
       "directories that runs them in a terminal or headless from a key file.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kalorix-view --png draws with the VGA font of console-data.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS console-data)
include(CPack)
