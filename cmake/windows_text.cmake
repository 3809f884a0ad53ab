# Writes a text file for Windows: lines end in CR LF, so that every Windows editor and `type`
# show them. With MAN_PAGE set, the text is the man page rendered by groff (plain ASCII).
#   cmake -DINPUT=README.md -DOUTPUT=README.txt [-DMAN_PAGE=ON -DGROFF=groff] -P windows_text.cmake
if(MAN_PAGE)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 ${INPUT} OUTPUT_VARIABLE text
                  COMMAND_ERROR_IS_FATAL ANY)
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
