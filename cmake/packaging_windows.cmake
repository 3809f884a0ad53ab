# The Windows zip file, pixconv-VERSION-win64.zip, one folder of that name: both programs, the
# README, the Windows guide, the man pages, the licence and the notices for the code linked in
# (NOTICES.txt) as text with Windows line ends, and the artfile DLL beside the programs;
# under it include/ and lib/ to build with the DLL (the header, the import library and the .def),
# as in an installed prefix whose bin/ is the folder itself.
install(TARGETS pixconv artkit RUNTIME DESTINATION .)
install(TARGETS artfile RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
install(FILES ${ARTFILE_DEF_FILE} DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/artfile.h DESTINATION include)

find_program(GROFF_PROGRAM groff REQUIRED)
set(windows_texts)
function(windows_text input output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} ${ARGN} -P
            ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
    VERBATIM)
  set(windows_texts ${windows_texts} ${output} PARENT_SCOPE)
endfunction()
windows_text(${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/package/README.txt)
windows_text(${PROJECT_SOURCE_DIR}/docs/windows.md ${PROJECT_BINARY_DIR}/package/windows.txt)
windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt)
windows_text(${PROJECT_SOURCE_DIR}/NOTICES.txt ${PROJECT_BINARY_DIR}/package/NOTICES.txt)
foreach(page pixconv artkit)
  windows_text(${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_BINARY_DIR}/package/${page}.txt -DMAN_PAGE=ON
               -DGROFF=${GROFF_PROGRAM})
endforeach()
add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
install(FILES ${windows_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pixconv)
set(CPACK_PACKAGE_FILE_NAME pixconv-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)
