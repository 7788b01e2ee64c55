# GoogleTest for the Windows cross build, built from Debian's source package. Its targets carry
# the names that the host's package gives them (GTest::gtest, GTest::gtest_main, GTest::gmock).
if(NOT TARGET GTest::gtest)
  set(BRIDGE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  # GoogleTest is not built with this project's warning options: its own code is not ours.
  get_directory_property(bridge_saved_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BRIDGE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${bridge_saved_options}")
endif()
set(GTest_FOUND TRUE)
