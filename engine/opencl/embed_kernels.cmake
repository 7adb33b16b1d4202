# Writes OUT, a C++ source holding each file of SOURCES (paths joined by "|") as a raw
# string, in order (kClKernelSources of opencl_device.h).
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(text "// Generated from engine/opencl/kernels/ by embed_kernels.cmake.\n#include <cstddef>\n\n")
string(APPEND text "extern const char* const kClKernelSources[] = {\n")
set(count 0)
foreach(source IN LISTS SOURCES)
  file(READ "${source}" body)
  get_filename_component(name "${source}" NAME)
  string(APPEND text "// ${name}\nR\"pervanexcl(${body})pervanexcl\",\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND text "};\nextern const size_t kClKernelSourceCount = ${count};\n")
file(WRITE "${OUT}" "${text}")
