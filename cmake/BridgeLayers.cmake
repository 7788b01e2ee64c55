# The layers of src/ and each library's include root.
#
# Sources include headers by their path under src/ ("common/value.h"). A library does not get src/
# as its include root: it gets a folder of the build tree, include_roots/<library>, that holds
# links to its own folder and to the folders of the libraries it may use, and nothing else. An
# include of a higher library's header from a lower one then fails to compile ("No such file").
# Each library hands its root on to whoever links it, so the roots travel up the links, never
# down; and a library may link only libraries it may use (checked when the build is configured).
#
# bridge_layer(<library> <folder> [USES <library>...]): <library> is the CMake target of the folder
# src/<folder>; it may use the libraries named after USES and, through them, what they may use.
# No library's folder lies inside another's: a root links whole folders.

function(bridge_layer library folder)
  cmake_parse_arguments(L "" "" "USES" ${ARGN})
  foreach(used IN LISTS L_USES)
    get_property(known GLOBAL PROPERTY BRIDGE_LAYER_FOLDER_${used} SET)
    if(NOT known)
      message(FATAL_ERROR "layer ${library}: ${used} must be declared before the layers using it")
    endif()
  endforeach()
  get_property(layers GLOBAL PROPERTY BRIDGE_LAYERS)
  foreach(layer IN LISTS layers)
    get_property(other GLOBAL PROPERTY BRIDGE_LAYER_FOLDER_${layer})
    if(folder MATCHES "^${other}/" OR other MATCHES "^${folder}/" OR folder STREQUAL other)
      message(FATAL_ERROR "layer ${library}: its folder ${folder} and the folder ${other} of ${layer} "
                          "must not hold one another")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BRIDGE_LAYERS ${library})
  set_property(GLOBAL PROPERTY BRIDGE_LAYER_FOLDER_${library} ${folder})
  set_property(GLOBAL PROPERTY BRIDGE_LAYER_USES_${library} ${L_USES})
endfunction()

# bridge_layer_closure(<library> <out>): <library> and every library it may use.
function(bridge_layer_closure library out)
  set(closure ${library})
  set(pending ${library})
  while(pending)
    list(POP_FRONT pending current)
    get_property(uses GLOBAL PROPERTY BRIDGE_LAYER_USES_${current})
    foreach(used IN LISTS uses)
      if(NOT used IN_LIST closure)
        list(APPEND closure ${used})
        list(APPEND pending ${used})
      endif()
    endforeach()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# bridge_layer_header(<library> <out>): the path under src/ of one header of <library>, the
# first by name.
function(bridge_layer_header library out)
  get_property(folder GLOBAL PROPERTY BRIDGE_LAYER_FOLDER_${library})
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  list(SORT headers)
  list(GET headers 0 first)
  set(${out} ${first} PARENT_SCOPE)
endfunction()

# Links src/<folder> into <root>/<folder>.
function(bridge_link_folder root folder)
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
endfunction()

# bridge_include_roots(): after every library is defined, gives each declared library its root
# and checks that it links no library above it.
function(bridge_include_roots)
  get_property(layers GLOBAL PROPERTY BRIDGE_LAYERS)
  set(roots ${PROJECT_BINARY_DIR}/include_roots)
  file(REMOVE_RECURSE ${roots})
  foreach(library IN LISTS layers)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "layer ${library}: no such target")
    endif()
    bridge_layer_closure(${library} closure)
    foreach(member IN LISTS closure)
      get_property(folder GLOBAL PROPERTY BRIDGE_LAYER_FOLDER_${member})
      bridge_link_folder(${roots}/${library} ${folder})
    endforeach()
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${library} INTERFACE ${roots}/${library})
      get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
    else()
      target_include_directories(${library} PUBLIC ${roots}/${library})
      get_target_property(links ${library} LINK_LIBRARIES)
    endif()
    foreach(linked IN LISTS links)
      if(linked IN_LIST layers AND NOT linked IN_LIST closure)
        message(FATAL_ERROR "${library} links ${linked}, a library it may not use")
      endif()
    endforeach()
  endforeach()
endfunction()
