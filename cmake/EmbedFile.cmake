# Writes OUTPUT, a C++ source holding the bytes of INPUT as NAMESPACE::NAME
# (see EmbedResources.cmake). Run with cmake -P.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes a line, each byte as 0x..,
string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE}\n{\n"
     "const unsigned char ${NAME}[] = {\n${hex}\n0x00};\nconst std::size_t ${NAME}_size = ${size};\n"
     "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
