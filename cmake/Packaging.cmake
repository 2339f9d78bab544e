# Where `cmake --install` puts the programs, and the Debian package CPack makes of them.
#   bin/                 kalorix-pc and the host-side tools; the package's own programs under
#                        names that clash with no system command (kalorix-install, ...)
#   lib/kalorix/dist/    the programs as a distribution disk holds them (INSTALL.EXE, ...),
#                        which kalorix-sample puts on the sample machine (host binaries: lib/,
#                        not share/)
#   share/man/man1/      the manual pages, compressed
#   share/doc/kalorix/   README and docs/ (with the README's pictures), and the package's
#                        copyright and changelog
include(GNUInstallDirs)

set(host_tools kalorix-pc kalorix-sample kalorix-archive)
if(KALORIX_VIEW)
  list(APPEND host_tools kalorix-view)
endif()
install(TARGETS ${host_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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
  install(PROGRAMS ${dist_file} DESTINATION lib/kalorix/dist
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

# Manual pages as Debian ships them: gzip -9n, so the package is the same from build to build.
set(man_pages kalorix-pc kalorix-view kalorix-sample kalorix-archive kalorix-install
    kalorix-respack kalorix-lookup)
set(man_outputs)
foreach(page ${man_pages})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/man/${page}.1 > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}.1
    COMMENT "Compressing ${page}.1")
  list(APPEND man_outputs ${out})
endforeach()
set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
add_custom_target(package-docs ALL DEPENDS ${man_outputs} ${changelog})
# What the package holds, for `make package` after a build of the demo alone.
add_custom_target(package-contents)
add_dependencies(package-contents ${host_tools} dist-programs package-docs)
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md cmake/debian/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/ARCHITECTURE.md docs/TESTING.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The README's pictures, which it links: the packaged copy leads nowhere without them.
file(GLOB screens CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/screens/*.png)
install(FILES ${screens} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/screens)
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kalorix)

set(CPACK_PACKAGE_NAME kalorix)
set(CPACK_PACKAGE_VENDOR "Kalorix")
set(CPACK_PACKAGE_CONTACT "Kalorix maintainers <maintainers@kalorix.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installation kit of the Kalorix diet package, with its virtual PC")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "The interactive text-mode installer of the Kalorix diet analysis package and\n"
       "its resource file maker, with kalorix-pc, a virtual PC with drive letters\n"
       "mapped to host directories that runs them in a terminal or headless from a\n"
       "key file.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kalorix-view --png draws with the VGA font of console-data.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS console-data)
include(CPack)
