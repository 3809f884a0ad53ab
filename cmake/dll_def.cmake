# Writes the .def file from which other compilers make an import library of the DLL (MSVC's
# lib /def:): the exports ld listed (--output-def), under a LIBRARY line naming the DLL, which ld
# writes only together with the DLL's load address, a number LLVM's readers of .def files refuse.
#   cmake -DEXPORTS=exports.def -DDLL=libartfile-2.dll -DOUTPUT=libartfile-2.def -P dll_def.cmake
file(READ ${EXPORTS} exports)
if(NOT exports MATCHES "^EXPORTS\n")
  message(FATAL_ERROR "${EXPORTS} is not ld's list of exports")
endif()
file(WRITE ${OUTPUT} "LIBRARY ${DLL}\n${exports}")
