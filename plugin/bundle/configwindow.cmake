# Writes one configuration window from veltrion.nib/config.ui.in. Run at build time:
#   cmake -DTEMPLATE=... -DOUTPUT=... -DWINDOW=configNTSC -DFORMAT=NTSC -DWIDTH=720 -DHEIGHT=480
#         -DFORMAT_INDEX=0 -P configwindow.cmake
foreach(var TEMPLATE OUTPUT WINDOW FORMAT WIDTH HEIGHT FORMAT_INDEX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "configwindow.cmake needs -D${var}=...")
  endif()
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
