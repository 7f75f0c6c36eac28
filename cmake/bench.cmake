# Benchmarks: each bench/<name>_bench.cpp becomes its own binary <name>_bench in the build folder,
# linked with the core and Google Benchmark. They are run by hand, never by ctest.
find_package(benchmark REQUIRED)
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
foreach(source ${BENCH_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE nimbra_lib benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()

# The transfer engine's driver: runs the download, install and hashing phases on a generated
# tree served by nginx; bench/run.sh compares it side by side with curl and sha256sum.
add_executable(nimbra-bench bench/transfer_driver.cpp)
target_link_libraries(nimbra-bench PRIVATE nimbra_lib)
# The download list of a whole patch list, shared with the tests (tests/support/entry_refs.h).
target_include_directories(nimbra-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
set_target_properties(nimbra-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Whole update runs (the job of start_update) for bench/update.sh.
add_executable(nimbra-bench-update bench/update_driver.cpp)
target_link_libraries(nimbra-bench-update PRIVATE nimbra_lib)
set_target_properties(nimbra-bench-update PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The window benchmarks of bench/page_window.sh: a bare WebKitGTK window as the baseline, and a
# probe that times a window's first paint from the outside.
if(NIMBRA_BUILD_SHELL)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage)
  add_executable(bench-bare-window bench/bare_window.cpp)
  target_link_libraries(bench-bare-window PRIVATE PkgConfig::GTK)
  add_executable(first-paint-probe bench/first_paint_probe.cpp)
  target_link_libraries(first-paint-probe PRIVATE PkgConfig::X11)
  # Counts the frames a window shows (X damage reports), for the ready screen's frame rate.
  add_executable(frame-counter bench/frame_counter.cpp)
  target_link_libraries(frame-counter PRIVATE PkgConfig::X11 PkgConfig::XDAMAGE)
  target_include_directories(first-paint-probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_include_directories(frame-counter PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(bench-bare-window first-paint-probe frame-counter
                        PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# The plain-C reference pipeline of bench/small_files.sh (libcurl, libcrypto, threads).
find_package(Threads REQUIRED)
add_executable(nimbra-bench-reference bench/reference_pipeline.c)
target_link_libraries(nimbra-bench-reference PRIVATE CURL::libcurl OpenSSL::Crypto Threads::Threads)
set_target_properties(nimbra-bench-reference PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
