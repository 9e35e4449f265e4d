# norvale_add_tests(<name> DIR <folder> LIBS <libs...>)
# One test executable per component, made of every *.cpp in its test folder, registered with CTest.
function(norvale_add_tests name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  if(NOT NORVALE_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  add_executable(${name} ${sources})
  # Test programs are started once per test case; as position-dependent executables they need no
  # run-time relocation of their (large, sanitizer-instrumented) data, which makes each start
  # several times cheaper.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_options(${name} PRIVATE -no-pie)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE NORVALE_TEST_DATA_DIR="${ARG_DIR}/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
