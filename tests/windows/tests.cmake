# The unit suite cross-built for Windows and run under Wine (ctest runs each
# test case through CMAKE_CROSSCOMPILING_EMULATOR; scripts/build-windows.sh
# --test keeps one wineserver up for the whole run). Included from
# tests/CMakeLists.txt on Windows, in its place.
find_package(GTest REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
include(GoogleTest)

# The library's folders that build for Windows so far, as one archive (one
# copy of every process-wide object in a test process).
if(TARGET kelodevice_static)
  set(KELO_WINDOWS_TEST_LIBRARY kelodevice_static)
else()
  add_library(kelo_windows_test_library STATIC)
  target_link_libraries(kelo_windows_test_library PUBLIC kelo_base kelo_wire kelo_platform kelo_fusion kelo_decode
    kelo_publish)
  set(KELO_WINDOWS_TEST_LIBRARY kelo_windows_test_library)
endif()
if(NOT TARGET kelo_sim_static)
  add_library(kelo_sim_static STATIC)
  target_link_libraries(kelo_sim_static PUBLIC kelo_sim ${KELO_WINDOWS_TEST_LIBRARY})
endif()

# The support files that name no POSIX or X11 call; the process isolation in
# its Windows form.
set(KELO_WINDOWS_TEST_SUPPORT test_main.cpp win32/test_process.cpp log_capture.cpp fake_decoder_parts.cpp
  ins_reference.cpp)
list(TRANSFORM KELO_WINDOWS_TEST_SUPPORT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/support/)
add_library(kelo_test_support STATIC ${KELO_WINDOWS_TEST_SUPPORT})
target_include_directories(kelo_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelo_test_support PUBLIC kelo_sim_static ${KELO_WINDOWS_TEST_LIBRARY} GTest::gtest GTest::gmock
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
