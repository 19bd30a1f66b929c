# Typesets the user's guide: groff -k -ms -Tpdf SOURCE, written whole or not at all.
execute_process(COMMAND ${GROFF} -k -ms -Tpdf -wall ${SOURCE}
  OUTPUT_FILE ${OUTPUT}.part ERROR_VARIABLE messages RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "groff failed on ${SOURCE} (${status}):\n${messages}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
