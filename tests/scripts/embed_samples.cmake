# Writes OUT, a C++ source that holds each file of FILES as a byte array,
# so that the readers' test needs no file at run time (under Wine paths
# differ). The arrays are named sample_<file name with . as _>.
set(text "// Generated from tests/hostile/samples by tests/scripts/embed_samples.cmake.\n#include <cstdint>\n#include <span>\n\nnamespace fxtest {\n")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  string(REPLACE "." "_" name ${name})
  file(READ ${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "constexpr std::uint8_t ${name}_bytes[] = {${bytes}};\n")
  string(APPEND text "extern const std::span<const std::uint8_t> sample_${name}{${name}_bytes};\n")
endforeach()
string(APPEND text "}  // namespace fxtest\n")
file(WRITE ${OUT} "${text}")
