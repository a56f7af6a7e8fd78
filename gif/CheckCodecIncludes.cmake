# cmake -DFILES="a;b" -DSTAMP=path -P CheckCodecIncludes.cmake: fails when one of FILES includes
# a project header outside gif/codec/ and platform/core/ (the codec's room and the one below
# it may use), so a header-only use that no link check can see still stops the build.
foreach(file ${FILES})
  file(STRINGS ${file} includes REGEX "^#include \"")
  foreach(line ${includes})
    if(NOT line MATCHES "^#include \"(gif/codec|platform/core)/")
      message(FATAL_ERROR "${file}: the GIF codec may include only gif/codec/ and "
                          "platform/core/ headers: ${line}")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
