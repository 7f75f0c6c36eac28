# The libFuzzer targets (fuzz/<name>.cpp), each linked to the layer whose readers it feeds. Built
# only in a fuzz build (NIMBRA_FUZZ, the fuzz preset: clang into build-fuzz/), as the target
# fuzz_targets; scripts/fuzz builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "libFuzzer needs clang: configure the fuzz build with the fuzz preset")
endif()

set(NIMBRA_FUZZ_TARGETS)
foreach(pair json_fuzz:common manifest_format_fuzz:updater self_update_fuzz:selfupdate)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 layer)
  add_executable(${name} fuzz/${name}.cpp)
  target_link_libraries(${name} PRIVATE nimbra_${layer})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  list(APPEND NIMBRA_FUZZ_TARGETS ${name})
endforeach()
add_custom_target(fuzz_targets DEPENDS ${NIMBRA_FUZZ_TARGETS})
