# The seam between prp/ and the back ends: no source of the folders above the engine
# includes a header of the CPU back end's own (its plan, its operations on arrays, its
# kernels) nor of the OpenCL back end's, so that every back end behind engine/plan.h
# (and engine/device.h) serves them unchanged.
#   cmake -DSOURCE=dir -P seam_check.cmake
cmake_minimum_required(VERSION 3.20)
set(cpuOnly cpu_plan.h digits.h multiply.h normalize.h normalize_chains.h two_pass.h
    tables.h reference.h column_stripes.h complex.h lanes.h)
set(wrong)
foreach(folder prp search front)
  file(GLOB sources "${SOURCE}/${folder}/*.h" "${SOURCE}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"engine/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"engine/([^\"]*)\".*" "\\1" header "${line}")
      if(header IN_LIST cpuOnly OR header MATCHES "_(sse3|avx2|avx512|scalar|body)\\.h$|^[cv][248]\\.h$")
        list(APPEND wrong "${source} includes engine/${header}, the CPU back end's own")
      endif()
      # The devices are reached through engine/device.h alone.
      if(header MATCHES "^opencl/")
        list(APPEND wrong "${source} includes engine/${header}, the OpenCL back end's own")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  string(JOIN "\n" text ${wrong})
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "prp/, search/ and front/ include only the engine's seam")
