# The patcher trusts a fixed list of public root certificate authorities built into the program,
# never the machine's certificate store. The list is Debian's Mozilla set as the ca-certificates
# package ships it (/usr/share/ca-certificates/mozilla), read at build time; roots that an
# administrator added locally to /etc/ssl/certs are deliberately left out.
set(NIMBRA_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of PEM root certificates embedded into the patcher's HTTP agent")
file(GLOB NIMBRA_ROOT_FILES CONFIGURE_DEPENDS ${NIMBRA_ROOTS_DIR}/*.crt)
if(NOT NIMBRA_ROOT_FILES)
  message(FATAL_ERROR "No root certificates in ${NIMBRA_ROOTS_DIR} (install ca-certificates)")
endif()
set(NIMBRA_ROOTS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates_data.cpp)
add_custom_command(
  OUTPUT ${NIMBRA_ROOTS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DROOTS_DIR=${NIMBRA_ROOTS_DIR} -DOUT=${NIMBRA_ROOTS_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_roots.cmake
  DEPENDS ${NIMBRA_ROOT_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_roots.cmake
  COMMENT "Embedding the built-in root certificate list"
  VERBATIM)
target_sources(nimbra_updater PRIVATE ${NIMBRA_ROOTS_SOURCE})
# The user agent names the launcher's version.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/updater/http_agent.cpp
                            PROPERTIES COMPILE_DEFINITIONS NIMBRA_VERSION="${NIMBRA_VERSION_TEXT}")
