# Test binaries:
#   nimbra_unit_tests   headless suites (tests/common, updater, game, selfupdate, lib); label "unit". These
#                       are the ones CI also runs under ASan+UBSan.
#   nimbra_shell_tests  suites that need a display (tests/shell); label "display", run under
#                       xvfb-run and a private D-Bus session.
#   tests/e2e/*.sh      the real binaries driven from the outside; label "e2e".
find_package(GTest REQUIRED)
include(GoogleTest)

# The helpers every test binary shares (temp folders, the HTTP server, child processes, fakes),
# compiled once.
nimbra_glob(TEST_SUPPORT tests/support)
add_library(nimbra_test_support STATIC ${TEST_SUPPORT})
target_include_directories(nimbra_test_support PUBLIC tests)
target_link_libraries(nimbra_test_support PUBLIC nimbra_lib GTest::gtest GTest::gmock)
file(GLOB UNIT_TESTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/common/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/updater/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/game/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/selfupdate/*_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/tests/lib/*_test.cpp)
add_executable(nimbra_unit_tests ${UNIT_TESTS})
target_link_libraries(nimbra_unit_tests PRIVATE nimbra_test_support GTest::gtest_main)
if(TARGET nimbra_assets)
  # The embedded page's table, checked against the built files it was packed from.
  target_link_libraries(nimbra_unit_tests PRIVATE nimbra_assets)
endif()
target_compile_definitions(nimbra_unit_tests PRIVATE
    NIMBRA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    NIMBRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
if(NIMBRA_SELF_UPDATE_ALLOW_HTTP)
  # The build's self-update speaks plain http too: the tests of its refusal do not apply.
  target_compile_definitions(nimbra_unit_tests PRIVATE NIMBRA_SELF_UPDATE_PLAIN_HTTP)
endif()
gtest_discover_tests(nimbra_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# End-to-end scripts that drive only build/nimbra-cmd (no window): registered in every build, so
# the sanitizer preset also runs them (label "headless") and the whole update road runs under
# ASan+UBSan. Add a script here when it needs no display.
set(HEADLESS_E2E command_runner game_folder_commands update_road self_update_road folder_lock_road)
# End-to-end scripts that open windows (each under an X server of its own, from its display block
# in tests/e2e/lib/window_session.sh): they take turns with one another and with the display
# suites, like shell_tests below, and carry the label "window" besides "e2e". Add a script here
# when it sources window_session.sh or launcher_session.sh; the configure step refuses one that
# does and is missing.
set(WINDOW_E2E launcher_window launcher_update_window page_window page_road page_look
    window_first_frames page_folder_retry demo_window)

if(NIMBRA_BUILD_SHELL)
  file(GLOB SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*_test.cpp)
  # The display suites' own helpers (the page harness, the test main) sit beside them.
  file(GLOB SHELL_TEST_HELPERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*.cpp)
  if(SHELL_TESTS)
    add_executable(nimbra_shell_tests ${SHELL_TEST_HELPERS})
    target_link_libraries(nimbra_shell_tests PRIVATE nimbra_shell nimbra_test_support)
    target_compile_definitions(nimbra_shell_tests PRIVATE
        NIMBRA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
        NIMBRA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # One process under one X server and bus for the whole suite: WebKit start-up is the cost.
    add_test(NAME shell_tests
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/run-display.sh $<TARGET_FILE:nimbra_shell_tests>)
    # Suites that open windows take turns: each runs its own X server, but window manager
    # timing (drags, minimising, raising) is what they check, and several WebKit instances
    # starting at once on a loaded machine starve one another.
    set_tests_properties(shell_tests PROPERTIES LABELS display TIMEOUT 600 RESOURCE_LOCK x_display)
  endif()

  # Records a window's frames from its map until its page has painted, for the window scripts
  # that judge what a start shows before the page.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(nimbra-first-frames tests/helpers/first_frames.cpp)
  target_link_libraries(nimbra-first-frames PRIVATE PkgConfig::X11)
  target_include_directories(nimbra-first-frames PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(nimbra-first-frames PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # The release tool over this build's launcher: it publishes a build only as the version that
  # the build states.
  add_test(NAME make_release
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/make_release_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(make_release PROPERTIES LABELS unit)

  # End-to-end scripts: each tests/e2e/*.sh gets the build folder as its argument.
  file(GLOB E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/*.sh)
  foreach(name ${WINDOW_E2E})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/${name}.sh)
      message(FATAL_ERROR "WINDOW_E2E names ${name}, but tests/e2e/${name}.sh does not exist")
    endif()
  endforeach()
  foreach(script ${E2E_TESTS})
    get_filename_component(name ${script} NAME_WE)
    if(NOT name IN_LIST HEADLESS_E2E)
      add_test(NAME e2e_${name} COMMAND bash ${script} ${CMAKE_BINARY_DIR})
      set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 900)
      if(name IN_LIST WINDOW_E2E)
        set_tests_properties(e2e_${name} PROPERTIES LABELS "e2e;window" RESOURCE_LOCK x_display)
      else()
        file(STRINGS ${script} session_lines REGEX "^[ \t]*source .*/(window|launcher)_session\\.sh")
        if(session_lines)
          message(FATAL_ERROR "tests/e2e/${name}.sh opens windows: add it to WINDOW_E2E")
        endif()
      endif()
    endif()
  endforeach()
endif()

foreach(name ${HEADLESS_E2E})
  add_test(NAME e2e_${name}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/${name}.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_${name} PROPERTIES LABELS "e2e;headless" TIMEOUT 300)
endforeach()
# The self-update road first builds the command runner at the next version (a folder of its own
# inside the build folder, compiled whole on its first run).
set_tests_properties(e2e_self_update_road PROPERTIES TIMEOUT 900)
# The demo road builds the command runner twice (the demo's launcher and its next version), whole
# at every run: the port and the demo's key are compiled in.
if(TEST e2e_demo_road)
  set_tests_properties(e2e_demo_road PROPERTIES TIMEOUT 1800)
endif()

# A compiled stand-in for the game client, copied into test game folders as "QuorinMain".
add_executable(nimbra-fake-game tests/helpers/fake_game.cpp)
target_link_libraries(nimbra-fake-game PRIVATE nimbra_lib)
set_target_properties(nimbra-fake-game PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(nimbra_unit_tests nimbra-fake-game)
target_compile_definitions(nimbra_unit_tests PRIVATE
    NIMBRA_FAKE_GAME="$<TARGET_FILE:nimbra-fake-game>")

# One download and install as its own program, for the tests that kill it: a forked copy of the
# threaded test process may not run the updater (see tests/helpers/transfer_run.cpp).
add_executable(nimbra-transfer-run tests/helpers/transfer_run.cpp)
target_link_libraries(nimbra-transfer-run PRIVATE nimbra_lib)
# The header-only helpers of tests/support (no GoogleTest in them).
target_include_directories(nimbra-transfer-run PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
set_target_properties(nimbra-transfer-run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(nimbra_unit_tests nimbra-transfer-run)
target_compile_definitions(nimbra_unit_tests PRIVATE
    NIMBRA_TRANSFER_RUN="$<TARGET_FILE:nimbra-transfer-run>")

# The layering, proven: for each layer, a file of that layer that includes a header of the layer
# above must fail to compile with "No such file". Each probe is a target outside "all" that
# the test builds; the first include (its own layer) must resolve for the pattern to be reached.
set(probe_layers)
foreach(layer IN LISTS NIMBRA_CORE_LAYERS)
  if(TARGET nimbra_${layer})
    list(APPEND probe_layers ${layer})
  endif()
endforeach()
list(APPEND probe_layers shell)
list(LENGTH probe_layers layer_count)
math(EXPR last_lower "${layer_count} - 2")
foreach(i RANGE ${last_lower})
  math(EXPR j "${i} + 1")
  list(GET probe_layers ${i} lower)
  list(GET probe_layers ${j} upper)
  file(GLOB lower_headers RELATIVE ${NIMBRA_LAYER_ROOT}/${lower} ${NIMBRA_LAYER_ROOT}/${lower}/${lower}/*.h)
  file(GLOB upper_headers RELATIVE ${NIMBRA_LAYER_ROOT}/${upper} ${NIMBRA_LAYER_ROOT}/${upper}/${upper}/*.h)
  if(NOT lower_headers OR NOT upper_headers)
    continue()
  endif()
  list(GET lower_headers 0 own_header)
  list(GET upper_headers 0 upper_header)
  set(probe ${CMAKE_BINARY_DIR}/layer_probes/${lower}_includes_${upper}.cpp)
  file(CONFIGURE OUTPUT ${probe} CONTENT "#include \"${own_header}\"\n#include \"${upper_header}\"\n")
  add_library(layer_probe_${lower} OBJECT EXCLUDE_FROM_ALL ${probe})
  target_link_libraries(layer_probe_${lower} PRIVATE nimbra_${lower})
  add_test(NAME layering_${lower}_cannot_include_${upper}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${lower})
  string(REPLACE "." "\\." upper_pattern "${upper_header}")
  set_tests_properties(layering_${lower}_cannot_include_${upper} PROPERTIES
      LABELS unit RESOURCE_LOCK build_tree
      PASS_REGULAR_EXPRESSION "${upper_pattern}: No such file or directory")
endforeach()
