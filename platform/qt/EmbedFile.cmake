# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P EmbedFile.cmake
# Writes the bytes of INPUT as the definitions of platform/qt/IconData.h.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
                     _bytes "${_bytes}")
file(
  WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include \"platform/qt/IconData.h\"\n\nnamespace tarvik::qt {\nnamespace {\nconstexpr unsigned char kBytes[] = {\n${_bytes}\n};\n}  // namespace\n\nconst unsigned char* IconFileBytes() { return kBytes; }\nstd::size_t IconFileSize() { return ${_size}; }\n\n}  // namespace tarvik::qt\n"
)
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
