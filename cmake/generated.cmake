# The embedded page: ui/ is built with Vite into the build folder (never into the source tree,
# so several build folders can build at once), and tools/pack-assets turns the result into the
# generated source of `embedded_assets()`, compiled into the nimbra_assets library. A change to
# any file under ui/src, ui/index.html or the page's build set-up rebuilds both.

find_program(NPM_EXECUTABLE npm REQUIRED)

set(NIMBRA_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set(NIMBRA_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(NIMBRA_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)

file(GLOB_RECURSE NIMBRA_UI_INPUTS CONFIGURE_DEPENDS ${NIMBRA_UI_DIR}/src/* ${NIMBRA_UI_DIR}/scripts/*)
list(FILTER NIMBRA_UI_INPUTS EXCLUDE REGEX "/src/assets/fonts/")
list(APPEND NIMBRA_UI_INPUTS ${NIMBRA_UI_DIR}/index.html ${NIMBRA_UI_DIR}/vite.config.js
     ${NIMBRA_UI_DIR}/package.json ${NIMBRA_UI_DIR}/package-lock.json)

# The page's locked npm packages, installed into ui/node_modules when they are missing or the
# lock file changed. The stamp lives inside node_modules (not in this build folder), so every
# build folder of the tree sees one install; scripts/page-packages serialises concurrent ones.
set(NIMBRA_UI_PACKAGES_STAMP ${NIMBRA_UI_DIR}/node_modules/.nimbra-lock-sha256)
add_custom_command(
  OUTPUT ${NIMBRA_UI_PACKAGES_STAMP}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/page-packages ${NIMBRA_UI_DIR}
  DEPENDS ${NIMBRA_UI_DIR}/package-lock.json ${CMAKE_CURRENT_SOURCE_DIR}/scripts/page-packages
  COMMENT "Checking the page's locked npm packages (ui/node_modules)"
  VERBATIM)

# The version the program states (a demo or test build's own one included), handed to the page's
# build so that its footer names the same; the file is rewritten only when the version changes.
set(NIMBRA_UI_VERSION_FILE ${CMAKE_BINARY_DIR}/generated/page_version.txt)
file(CONFIGURE OUTPUT ${NIMBRA_UI_VERSION_FILE} CONTENT "${NIMBRA_VERSION_TEXT}")

add_custom_command(
  OUTPUT ${NIMBRA_UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env NIMBRA_VERSION_FILE=${NIMBRA_UI_VERSION_FILE}
          ${NPM_EXECUTABLE} run --silent build -- --outDir ${NIMBRA_UI_DIST} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${NIMBRA_UI_DIR}
  DEPENDS ${NIMBRA_UI_INPUTS} ${NIMBRA_UI_PACKAGES_STAMP} ${NIMBRA_UI_VERSION_FILE}
  COMMENT "Building the embedded page (ui/)"
  VERBATIM)

add_executable(pack-assets tools/pack-assets/pack_assets.cpp)
target_link_libraries(pack-assets PRIVATE OpenSSL::Crypto PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${NIMBRA_ASSET_SOURCE}
  COMMAND pack-assets ${NIMBRA_UI_DIST} ${NIMBRA_ASSET_SOURCE}
  DEPENDS pack-assets ${NIMBRA_UI_DIST}/index.html
  COMMENT "Packing the embedded page into the asset table"
  VERBATIM)

add_library(nimbra_assets STATIC ${NIMBRA_ASSET_SOURCE})
# The generated table includes "config/asset_table.h" from the lib layer.
target_link_libraries(nimbra_assets PUBLIC nimbra_lib)

add_test(NAME pack_assets COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/pack_assets_test.sh
         $<TARGET_FILE:pack-assets>)
set_tests_properties(pack_assets PROPERTIES LABELS unit)

# The page's own tests (Vitest, under ui/tests): the page's calls of the shell.
add_test(NAME ui_page COMMAND ${NPM_EXECUTABLE} test --silent WORKING_DIRECTORY ${NIMBRA_UI_DIR})
set_tests_properties(ui_page PROPERTIES LABELS unit)

# The page's lint (ESLint with the rules of React's hooks, ui/eslint.config.js).
add_test(NAME ui_lint COMMAND ${NPM_EXECUTABLE} run --silent lint WORKING_DIRECTORY ${NIMBRA_UI_DIR})
set_tests_properties(ui_lint PROPERTIES LABELS unit)

# The page's flows in Debian's Chromium (ui/tests/browser), on this build's page files.
add_test(NAME ui_browser COMMAND ${NPM_EXECUTABLE} run --silent test:browser WORKING_DIRECTORY ${NIMBRA_UI_DIR})
set_tests_properties(ui_browser PROPERTIES LABELS browser TIMEOUT 600
                     ENVIRONMENT "NIMBRA_UI_DIST=${NIMBRA_UI_DIST}")

# The install step of the page's packages, on a small offline page.
add_test(NAME page_packages COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/page_packages_test.sh
         ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(page_packages PROPERTIES LABELS unit)
