# Installs pixconv and artkit with their man pages, and describes the Debian package cpack builds.
include(GNUInstallDirs)

install(TARGETS pixconv artkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go in compressed as Debian wants them: gzip -9, without a name or time stamp.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_man_pages)
foreach(page pixconv.1 artkit.1)
  set(copy ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${copy}
    COMMAND ${GZIP_PROGRAM} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND compressed_man_pages ${copy}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_man_pages})
install(FILES ${compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixconv)
set(CPACK_PACKAGE_CONTACT "pixconv maintainers <maintainers@users.noreply.c-seed-e9a05b5d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter and tools for .ART paletted pictures")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "pixconv rewrites .ART pictures with each plane raw or run-length packed;\n artkit describes and checks them and converts them to and from PNG.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the libraries the programs link
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
