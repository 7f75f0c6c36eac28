# The layers' include roots and libraries (see the layer list in CMakeLists.txt).

set(NIMBRA_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# nimbra_layer_root(layer dir...) makes ${NIMBRA_LAYER_ROOT}/<layer>, an include root whose only
# entries are links named after each folder, so "<folder>/x.h" resolves and nothing else does.
function(nimbra_layer_root layer)
  set(root ${NIMBRA_LAYER_ROOT}/${layer})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(dir ${ARGN})
    get_filename_component(name ${dir} NAME)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${root}/${name} SYMBOLIC)
  endforeach()
endfunction()

# nimbra_add_layer(layer) makes the library nimbra_<layer> from the sources in the layer's folders
# (NIMBRA_LAYER_DIRS_<layer>, by default src/<layer>), linked to the layer made before it. A layer
# whose folders do not exist yet is skipped. Sets NIMBRA_TOP_LAYER to the newest library.
macro(nimbra_add_layer layer)
  if(DEFINED NIMBRA_LAYER_DIRS_${layer})
    set(_dirs ${NIMBRA_LAYER_DIRS_${layer}})
  else()
    set(_dirs src/${layer})
  endif()
  list(GET _dirs 0 _first)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_first})
    nimbra_layer_root(${layer} ${_dirs})
    nimbra_glob(_sources ${_dirs})
    if(_sources)
      add_library(nimbra_${layer} STATIC ${_sources})
      set(_scope PUBLIC)
    else()
      add_library(nimbra_${layer} INTERFACE)
      set(_scope INTERFACE)
    endif()
    target_include_directories(nimbra_${layer} ${_scope} ${NIMBRA_LAYER_ROOT}/${layer})
    if(NIMBRA_TOP_LAYER)
      target_link_libraries(nimbra_${layer} ${_scope} ${NIMBRA_TOP_LAYER})
    endif()
    set(NIMBRA_TOP_LAYER nimbra_${layer})
  endif()
endmacro()
