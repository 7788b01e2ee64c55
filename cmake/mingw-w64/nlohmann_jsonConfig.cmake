# nlohmann/json for the Windows cross build: the host's header-only library, seen through a
# folder that holds nothing but its headers.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
set(nlohmann_json_VERSION 3.11.2)
if(NOT TARGET nlohmann_json::nlohmann_json)
  bridge_host_headers(nlohmann_json_include nlohmann)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_json_include})
endif()
set(nlohmann_json_FOUND TRUE)
