# Installs pixconv and artkit with their man pages and the artfile library for programs that use
# it, and describes the Debian packages cpack builds: pixconv, libartfile2 and libartfile-dev.
#
# For Windows, the zip file instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS pixconv artkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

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
install(FILES ${compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

# The library: the shared object at run time; the header, the static library, the link to the
# shared one, the CMake package (artfile::artfile, artfile::artfile_static) and artfile.pc to
# build with it.
set(artfile_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/artfile)
install(TARGETS artfile EXPORT artfileTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS artfile_static EXPORT artfileTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/artfile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT artfileTargets NAMESPACE artfile:: DESTINATION ${artfile_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/artfileConfig.cmake.in ${PROJECT_BINARY_DIR}/artfileConfig.cmake
  INSTALL_DESTINATION ${artfile_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/artfileConfigVersion.cmake VERSION ${ARTFILE_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/artfileConfig.cmake ${PROJECT_BINARY_DIR}/artfileConfigVersion.cmake
  DESTINATION ${artfile_cmake_dir} COMPONENT development)
# The .pc file finds its prefix from where it lies, so that an installed tree can be moved.
file(RELATIVE_PATH PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/artfile.pc.in ${PROJECT_BINARY_DIR}/artfile.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/artfile.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Each package's documentation folder: its copyright file in Debian's format and its changelog,
# made from CHANGELOG.md, both as lintian asks for a native package.
set(CPACK_PACKAGE_CONTACT "pixconv maintainers <maintainers@users.noreply.c-seed-e9a05b5d.example>")
set(package_docs)
set(documented_packages programs:pixconv runtime:libartfile2 development:libartfile-dev)
if(PIXCONV_INTEGRATIONS)
  list(APPEND documented_packages mime:pixconv-art-mime thumbnailer:pixconv-art-thumbnailer
       gdk_pixbuf:pixconv-art-pixbuf-loader python:python3-pixconv-art qt:pixconv-art-qt6-plugin
       imagemagick:pixconv-art-imagemagick)
endif()
foreach(component_package ${documented_packages})
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  set(changelog ${PROJECT_BINARY_DIR}/package-doc/${package}/changelog)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${changelog} -DPACKAGE=pixconv
            "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}" -P ${PROJECT_SOURCE_DIR}/packaging/debian_changelog.cmake
    COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/packaging/debian_changelog.cmake
    VERBATIM)
  list(APPEND package_docs ${changelog}.gz)
  set(copyright ${PROJECT_SOURCE_DIR}/packaging/libartfile.copyright)
  if(package STREQUAL pixconv)
    set(copyright ${PROJECT_SOURCE_DIR}/packaging/pixconv.copyright)
  elseif(NOT component MATCHES "^(runtime|development)$")
    set(copyright ${PROJECT_SOURCE_DIR}/packaging/integrations.copyright)
  endif()
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright
          COMPONENT ${component})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${package_docs})

# The shared library is registered by dpkg's ldconfig trigger. CPack writes postinst and postrm
# scripts that call ldconfig for any package with a library under usr/lib; scripts of our own that
# do nothing keep them out (see libartfile2.lintian-overrides).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/libartfile2.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libartfile2 COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixconv)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the libraries each package's binaries link
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime development)

# Descriptions: a synopsis line, then the extended text, which CPack indents by one space.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME pixconv)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "converter and tools for .ART paletted pictures\npixconv rewrites .ART pictures with each plane raw or run-length packed;\nartkit describes and checks them and converts them to and from PNG.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libartfile2)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # libartfile2 gets a shlibs file
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/triggers ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "library for .ART paletted pictures\nartfile describes, decodes and encodes .ART pictures on memory, from any\nnumber of threads at once.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libartfile-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libartfile2 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "library for .ART paletted pictures: development files\nThe C header, the static library, and the CMake and pkg-config files to\nbuild programs with artfile.")
# The integrations, when built: each its own package, none with maintainer scripts (the file type,
# the loaders cache and Qt need none: shared-mime-info's and gdk-pixbuf's triggers watch their
# folders).
if(PIXCONV_INTEGRATIONS)
  list(APPEND CPACK_COMPONENTS_ALL mime thumbnailer gdk_pixbuf python qt imagemagick)
  # The plugins link libartfile.so.2 of this build, which no installed package holds yet: its
  # dependency is stated, the others' computed.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/artfile)
  set(CPACK_DEBIAN_MIME_PACKAGE_NAME pixconv-art-mime)
  set(CPACK_DEBIAN_MIME_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_MIME_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_MIME_PACKAGE_DEPENDS "shared-mime-info")
  set(CPACK_COMPONENT_MIME_DESCRIPTION
      "file type of .ART paletted pictures\nThe shared-mime-info definition of image/x-pixconv-art, and a magic\nfragment for file -m.")
  set(CPACK_DEBIAN_THUMBNAILER_PACKAGE_NAME pixconv-art-thumbnailer)
  set(CPACK_DEBIAN_THUMBNAILER_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_THUMBNAILER_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_THUMBNAILER_PACKAGE_DEPENDS "pixconv (>= ${PROJECT_VERSION}), pixconv-art-mime (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_THUMBNAILER_DESCRIPTION
      "thumbnails of .ART paletted pictures in file managers\nA thumbnailer entry that makes thumbnails with artkit.")
  set(CPACK_DEBIAN_GDK_PIXBUF_PACKAGE_NAME pixconv-art-pixbuf-loader)
  set(CPACK_DEBIAN_GDK_PIXBUF_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_GDK_PIXBUF_PACKAGE_DEPENDS "libartfile2 (>= ${ARTFILE_VERSION}), pixconv-art-mime (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_GDK_PIXBUF_DESCRIPTION
      ".ART paletted pictures for gdk-pixbuf\nA gdk-pixbuf loader: GTK and GNOME programs open .ART pictures.")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pixconv-art)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libartfile2 (>= ${ARTFILE_VERSION}), python3:any, python3-pil, pixconv-art-mime (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      ".ART paletted pictures for Pillow\nThe pixconv_art module: Pillow reads and writes .ART pictures, on the\nartfile library through ctypes.")
  set(CPACK_DEBIAN_QT_PACKAGE_NAME pixconv-art-qt6-plugin)
  set(CPACK_DEBIAN_QT_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_QT_PACKAGE_DEPENDS "libartfile2 (>= ${ARTFILE_VERSION}), pixconv-art-mime (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_QT_DESCRIPTION
      ".ART paletted pictures for Qt 6\nA Qt image format plugin: Qt programs read and write .ART pictures.")
  set(CPACK_DEBIAN_IMAGEMAGICK_PACKAGE_NAME pixconv-art-imagemagick)
  set(CPACK_DEBIAN_IMAGEMAGICK_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_IMAGEMAGICK_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_IMAGEMAGICK_PACKAGE_DEPENDS "pixconv (>= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_IMAGEMAGICK_DESCRIPTION
      ".ART paletted pictures for ImageMagick and GraphicsMagick\nImageMagick's configuration, found through MAGICK_CONFIGURE_PATH: its own\nART coder, which misreads .ART pictures, turned off, and the prefix\npixconvart: reading them through artkit; the same prefix for\nGraphicsMagick, in a folder of its own.")
endif()
include(CPack)
