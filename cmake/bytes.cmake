# The bytes of a file as the body of a C++ unsigned char array: "0x7b,0x0a,..."
# with a line break after every 32 bytes, so generated sources stay readable by
# line-based tools.
function(file_as_byte_list out_var file)
  file(READ ${file} hex HEX)
  string(REPEAT "[0-9a-f]" 64 line_of_hex)
  string(REGEX REPLACE "(${line_of_hex})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()
