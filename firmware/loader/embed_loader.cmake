# Writes OUT, a C++ source holding the loader's bytes, after checking that the image is the same
# at both link addresses and that its parameter block sits where loader_protocol.h says.
file(READ ${BIN} image HEX)
file(READ ${OTHER} other HEX)
if(NOT image STREQUAL other)
    message(FATAL_ERROR "the loader's bytes depend on its address: it holds an absolute address")
endif()
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-fA-F]+) T loader_parameters" found "${symbols}")
if(NOT found)
    message(FATAL_ERROR "the loader has no loader_parameters")
endif()
math(EXPR offset "0x${CMAKE_MATCH_1}")
file(STRINGS ${HEADER} line REGEX "#define LOADER_PARAMETERS_OFFSET ")
string(REGEX MATCH "[0-9]+$" expected "${line}")
if(NOT offset EQUAL expected)
    message(FATAL_ERROR "loader_parameters is at ${offset}, loader_protocol.h says ${expected}")
endif()
string(LENGTH "${image}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${image}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from firmware/loader by embed_loader.cmake; do not edit.\n"
                  "#include \"fast/loader_image.h\"\n\n"
                  "namespace korrin::fast {\n\n"
                  "namespace {\nconstexpr uint8_t bytes[${size}] = {\n    ${bytes}\n};\n}\n\n"
                  "std::span<const uint8_t> loader_image() {\n    return bytes;\n}\n\n"
                  "} // namespace korrin::fast\n")
