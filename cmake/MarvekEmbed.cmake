# SPDX-License-Identifier: MIT
# The C source of a file's bytes, for marvek_add_resources(... EMBED NAME):
#   cmake -DINPUT=app.res -DOUTPUT=NAME.c -DNAME=NAME -P MarvekEmbed.cmake
# defines NAME[] and NAME_size as NAME.h declares them. The source is
# written beside OUTPUT and renamed over it, so a build that stops half way
# leaves none that looks whole.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.part"
  "/* The bytes of ${INPUT}, made by marvek_add_resources. */\n"
  "#include \"${NAME}.h\"\n"
  "const unsigned char ${NAME}[] = {\n${bytes}\n};\n"
  "const size_t ${NAME}_size = ${size};\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
