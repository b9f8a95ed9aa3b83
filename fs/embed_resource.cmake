# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<name> -DTYPE=<type> -P embed_resource.cmake
# Writes a source file that holds the bytes of INPUT and registers them as
# the built-in resource NAME of type TYPE.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include <cstdint>

#include \"platform/resource.h\"

namespace {
const uint8_t kBytes[${size} + 1] = {
  ${bytes}0};
const kelofs::TBuiltinResourceRegistration kRegistration(\"${NAME}\", \"${TYPE}\", kBytes, ${size});
}  // namespace
")
