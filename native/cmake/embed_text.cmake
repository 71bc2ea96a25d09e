# Writes the text of the file INPUT into the C++ file OUTPUT as a raw string literal: a
# `constexpr const char NAME[]`. Run with cmake -P; the file is rewritten only when its text
# changes, so that what includes it is not rebuilt for nothing.
foreach(variable INPUT OUTPUT NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "embed_text.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${INPUT}" text)
set(delimiter "text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds )${delimiter}\", which would end the literal early")
endif()
get_filename_component(source_name "${INPUT}" NAME)
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT
  "// Made by the build from ${source_name}; edit that file instead.
constexpr const char @NAME@[] = R\"@delimiter@(@text@)@delimiter@\";
")
