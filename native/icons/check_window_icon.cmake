# Fails unless ICON is a 32 x 32 PNG with 8-bit RGBA pixels.
file(READ "${ICON}" header LIMIT 26 HEX)
string(SUBSTRING "${header}" 0 16 signature)
string(SUBSTRING "${header}" 32 16 size)   # width and height, 4 bytes each
string(SUBSTRING "${header}" 48 4 format)  # bit depth and colour type
if(NOT signature STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "${ICON} is not a PNG image")
endif()
if(NOT size STREQUAL "0000002000000020")
  message(FATAL_ERROR "${ICON} is not 32 x 32 (IHDR size ${size})")
endif()
if(NOT format STREQUAL "0806")
  message(FATAL_ERROR "${ICON} is not 8-bit RGBA (depth/type ${format})")
endif()
