# bridge_host_headers(<out-var> <folder>): a directory in the build tree whose only entry is a link
# to /usr/include/<folder>, so that one host library's headers can be used by the cross compiler
# without the rest of the host's /usr/include.
function(bridge_host_headers out folder)
  set(root ${CMAKE_BINARY_DIR}/host-headers/${folder})
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
  endif()
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK /usr/include/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()
