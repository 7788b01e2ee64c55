# cmake -DLAYERS=<cmake/BridgeLayers.cmake> -DWORK=<dir> -P check_layer_nesting.cmake
# Declares pairs of layers in a script of their own each: a folder that holds another layer's
# folder (or is the same folder) must be refused, folders that merely share the start of a name
# must not.
set(cases
    "refused|outer|outer/part"
    "refused|inner/part|inner"
    "refused|same|same"
    "refused|a/b|a/b/c/d"
    "accepted|common|commonx"
    "accepted|adapters/external|adapters/internal"
    "accepted|tool|tooloutput")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 expected)
  list(GET parts 1 first)
  list(GET parts 2 second)
  set(script ${WORK}/nesting.cmake)
  file(WRITE ${script} "include(${LAYERS})\nbridge_layer(first ${first})\n"
                       "bridge_layer(second ${second} USES first)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${script} RESULT_VARIABLE code ERROR_VARIABLE errors)
  string(REGEX REPLACE "[ \n]+" " " flat "${errors}")
  if(expected STREQUAL "refused")
    if(code EQUAL 0 OR NOT flat MATCHES "must not hold one another")
      string(APPEND failures "${first} and ${second} were not refused as nested:\n${errors}\n")
    endif()
  elseif(NOT code EQUAL 0)
    string(APPEND failures "${first} and ${second} were refused:\n${errors}\n")
  endif()
endforeach()
file(REMOVE ${WORK}/nesting.cmake)
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
