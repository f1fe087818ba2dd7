# The unit suite cross-built for Windows and run under Wine (ctest runs each
# test case through CMAKE_CROSSCOMPILING_EMULATOR; scripts/build-windows.sh
# --test keeps one wineserver up for the whole run). Included from
# tests/CMakeLists.txt on Windows, in its place.
find_package(GTest REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
include(GoogleTest)

# The support files that name no POSIX or X11 call; the process isolation in
# its Windows form.
set(KELO_WINDOWS_TEST_SUPPORT test_main.cpp win32/test_process.cpp log_capture.cpp fake_decoder_parts.cpp
  ins_reference.cpp export_steps.cpp fake_change_monitor.cpp fake_context_parts.cpp fake_hid_backend.cpp version_fixture.cpp)
list(TRANSFORM KELO_WINDOWS_TEST_SUPPORT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/support/)
add_library(kelo_test_support STATIC ${KELO_WINDOWS_TEST_SUPPORT})
target_include_directories(kelo_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelo_test_support PUBLIC kelo_sim_static kelodevice_static GTest::gtest GTest::gmock
  Eigen3::Eigen)

# The test files of the folders that build for Windows. Each is its own
# executable and each test case its own process, as on Linux; listed when
# ctest starts (under Wine), not while building.
include(${CMAKE_CURRENT_SOURCE_DIR}/windows/test_files.cmake)
foreach(test_name ${KELO_WINDOWS_TEST_FILES})
  add_executable(${test_name} ${CMAKE_CURRENT_SOURCE_DIR}/${test_name}.cpp)
  target_link_libraries(${test_name} PRIVATE kelo_test_support)
  gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endforeach()

# The DLL's export table against the one export list, and its MSVC import
# library against an MSVC-target client (the build script runs both too).
add_test(NAME dll_exports_exactly_the_c_names_of_the_export_list
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build/dll_exports_test.sh ${PROJECT_SOURCE_DIR}/src/exports/kelodevice.exports
    $<TARGET_FILE:kelodevice> ${CMAKE_OBJDUMP})
add_test(NAME msvc_import_library_links_every_export
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build/msvc_import_library_test.sh
    ${PROJECT_SOURCE_DIR}/src/exports/kelodevice.exports ${CMAKE_BINARY_DIR}/kelodevice.lib
    $<TARGET_FILE:kelodevice> ${CMAKE_CROSSCOMPILING_EMULATOR})
