# Checks the host's page scripts with `node --check` and writes a C++ source holding each as a
# NUL-terminated text: the script name.js becomes `tovrin::gtk_host::<name>_script()`.
# Variables: NODE (the node program), OUT (the source to write), SCRIPTS (;-separated paths).
set(functions "")
set(arrays "")
foreach(script ${SCRIPTS})
  execute_process(COMMAND ${NODE} --check ${script} RESULT_VARIABLE rc ERROR_VARIABLE problem)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "page script ${script} does not parse:\n${problem}")
  endif()
  get_filename_component(name ${script} NAME_WE)
  file(READ ${script} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "constexpr unsigned char ${name}_text[] = {\n${bytes}0};\n")
  string(APPEND functions "const char* ${name}_script() { return reinterpret_cast<const char*>(${name}_text); }\n")
endforeach()
file(WRITE ${OUT}.new "// Generated from src/shell/gtk/*.js at build time. Do not edit.\n#include \"shell/gtk/page_scripts.hpp\"\n\nnamespace tovrin::gtk_host {\nnamespace {\n${arrays}}  // namespace\n\n${functions}\n}  // namespace tovrin::gtk_host\n")
file(RENAME ${OUT}.new ${OUT})
