# The Windows zip file, pixconv-VERSION-win64.zip: both programs, the README and the man pages as
# text with Windows line ends, all in one folder of that name.
install(TARGETS pixconv artkit RUNTIME DESTINATION .)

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
