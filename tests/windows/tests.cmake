# The unit suite cross-built for Windows and run under Wine (ctest runs each
# test case through CMAKE_CROSSCOMPILING_EMULATOR; scripts/build-windows.sh
# --test keeps one wineserver up for the whole run). Included from
# tests/CMakeLists.txt on Windows, in its place.
find_package(GTest REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
include(GoogleTest)

# The test code at -Og: it compiles in half the time of -O3 and
# runs as fast as the tests need (the library keeps its own flags).
add_compile_options(-Og)

# The test main with the process isolation in its Windows form, alone for
# the tests that are clients of the DLL.
add_library(kelo_test_main STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/test_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/test_process.cpp)
target_include_directories(kelo_test_main PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelo_test_main PUBLIC GTest::gtest)
# A test's child processes: this executable started again, which the test
# main lets run the child's part.
target_sources(kelo_test_main PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/child_process.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/child_process.cpp)

# The support files that name no POSIX or X11 call.
set(KELO_WINDOWS_TEST_SUPPORT log_capture.cpp fake_decoder_parts.cpp ins_reference.cpp export_steps.cpp
  fake_change_monitor.cpp fake_context_parts.cpp fake_hid_backend.cpp version_fixture.cpp)
list(TRANSFORM KELO_WINDOWS_TEST_SUPPORT PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/support/)
list(APPEND KELO_WINDOWS_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/free_ports.cpp)
list(APPEND KELO_WINDOWS_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/hang_guard.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/planted_entries.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/child_environment.cpp)
list(APPEND KELO_WINDOWS_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/region_holder.cpp)
list(APPEND KELO_WINDOWS_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/loopback_sender.cpp)
list(APPEND KELO_WINDOWS_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/zmq_fixture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/raw_tcp.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/raw_tcp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/process_threads.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/boot_time.cpp)
add_library(kelo_test_support STATIC ${KELO_WINDOWS_TEST_SUPPORT})
target_link_libraries(kelo_test_support PUBLIC kelo_test_main kelo_sim_static kelodevice_static GTest::gmock
  Eigen3::Eigen ws2_32)
# The headers every test file compiles, parsed once (with spdlog and fmt
# header-only, as the Windows build has them, a fifth of a test file's
# compile time).
target_precompile_headers(kelo_test_support PRIVATE <gtest/gtest.h> <gmock/gmock.h> <spdlog/spdlog.h>
  <nlohmann/json.hpp> <functional> <string> <vector> <map> <memory> <thread> <chrono>)

# The test files of the folders that build for Windows. Each is its own
# executable and each test case its own process, as on Linux; listed when
# ctest starts (under Wine), not while building.
include(${CMAKE_CURRENT_SOURCE_DIR}/windows/test_files.cmake)
list(TRANSFORM KELO_WINDOWS_TEST_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
# Named kernel objects are one namespace per logon (per wineserver here),
# not a folder per test as on Linux: the tests that open the named regions
# take turns.
set(KELO_WINDOWS_REGION_TESTS port_manager_test context_work_loop_test end_to_end_first_gen_test)
list(APPEND KELO_WINDOWS_REGION_TESTS named_region_test named_region_win32_test)
# The UDP receiver's set-up reads the port configuration region.
list(APPEND KELO_WINDOWS_REGION_TESTS udp_receiver_test)
list(APPEND KELO_WINDOWS_REGION_TESTS zmq_context_test zmq_bad_input_test zmq_device_context_test)
# Every version query passes the command gate, a named region of the user's.
# Several test processes passing it at once under Wine have left a query
# thread gone without its end being counted (its context's close then waits
# for ever): not explained yet, docs/windows.md.
list(APPEND KELO_WINDOWS_REGION_TESTS version_query_test)
# With the Windows halves' own tests (platform/win32, transport/win32, display/win32).
list(APPEND KELO_WINDOWS_TEST_FILES ${CMAKE_CURRENT_SOURCE_DIR}/windows/paths_win32_test
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/usb_overlapped_device_test ${CMAKE_CURRENT_SOURCE_DIR}/windows/display_nvapi_test)
list(APPEND KELO_WINDOWS_TEST_FILES ${CMAKE_CURRENT_SOURCE_DIR}/windows/named_region_win32_test)
list(APPEND KELO_WINDOWS_TEST_FILES ${CMAKE_CURRENT_SOURCE_DIR}/windows/crash_dump_win32_test)
list(APPEND KELO_WINDOWS_TEST_FILES ${CMAKE_CURRENT_SOURCE_DIR}/windows/debugger_win32_test)
foreach(test_file ${KELO_WINDOWS_TEST_FILES})
  get_filename_component(test_name ${test_file} NAME)
  add_executable(${test_name} ${test_file}.cpp)
  target_link_libraries(${test_name} PRIVATE kelo_test_support)
  target_precompile_headers(${test_name} REUSE_FROM kelo_test_support)
  set(lock "")
  if(test_name IN_LIST KELO_WINDOWS_REGION_TESTS)
    set(lock RESOURCE_LOCK kelo_named_regions)
  endif()
  gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${lock})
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
add_test(NAME dll_host_ends_with_the_debug_log_on
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build/dll_exit_test.sh $<TARGET_FILE:kelodevice>
    $<TARGET_LINKER_FILE:kelodevice> ${CMAKE_CROSSCOMPILING_EMULATOR} ${PROJECT_SOURCE_DIR}/include
    ${CMAKE_BINARY_DIR}/include)

# The value types' members under MSVC's names: a caller compiled like an
# MSVC client (clang, MSVC target, the public header alone) linked into a
# test that loads kelodevice.dll from its own folder, and a check of the
# names against the export list.
set(KELO_MSVC_CALLS_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/msvc_math_calls.obj)
add_custom_command(OUTPUT ${KELO_MSVC_CALLS_OBJECT}
  COMMAND ${KELO_MSVC_CLANG} --target=x86_64-pc-windows-msvc -std=c++20 -O2 -fno-exceptions -fno-rtti -Wall -Wextra
          -nostdinc -I${PROJECT_SOURCE_DIR}/include -c ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_math_calls.cpp
          -o ${KELO_MSVC_CALLS_OBJECT}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_math_calls.cpp ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_math_calls.h
          ${PROJECT_SOURCE_DIR}/include/kelo/kelo_math.h ${PROJECT_SOURCE_DIR}/include/kelo/kelo_export.h
  COMMENT "The MSVC-target caller of the value types' members" VERBATIM)
set_source_files_properties(${KELO_MSVC_CALLS_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_executable(msvc_math_members_test ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_math_members_test.cpp
  ${KELO_MSVC_CALLS_OBJECT})
target_link_libraries(msvc_math_members_test PRIVATE kelo_test_main kelodevice)
add_custom_command(TARGET msvc_math_members_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelodevice> $<TARGET_FILE_DIR:msvc_math_members_test>
  VERBATIM)
gtest_discover_tests(msvc_math_members_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
add_test(NAME msvc_members_are_the_export_lists_and_each_is_called
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_members_check.sh ${PROJECT_SOURCE_DIR}/src/exports/kelodevice.exports
    ${KELO_MSVC_MEMBERS_OBJECT} ${KELO_MSVC_CALLS_OBJECT})

# The public headers as an MSVC user compiles them: C and C++, clang for the
# MSVC target, with the C++ library's and mingw-w64's headers for the
# system's (GCC's own intrinsic headers left out: clang has its own).
set(KELO_MSVC_SYSTEM_HEADERS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
list(FILTER KELO_MSVC_SYSTEM_HEADERS EXCLUDE REGEX "/lib/gcc/[^/]+/[^/]+/include(-fixed)?$")
add_test(NAME public_headers_compile_as_c_and_cxx_for_the_msvc_target
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_headers_check.sh ${PROJECT_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/include
    ${KELO_MSVC_SYSTEM_HEADERS})

# A C client that loads kelodevice.dll with LoadLibraryW, resolves every name
# of the export list with GetProcAddress and plays the shipped recording;
# compared with the Linux library's replay when the Linux build is given
# (KELO_LINUX_BUILD_DIR, which scripts/build-windows.sh sets to build/).
set(KELO_LINUX_BUILD_DIR "" CACHE PATH "A Linux build of this tree, for the tests that compare with it")
file(STRINGS ${PROJECT_SOURCE_DIR}/src/exports/kelodevice.exports export_lines)
set(export_names "/* Made by CMake from src/exports/kelodevice.exports. */\nstatic const char* const kExportNames[] = {\n")
foreach(line IN LISTS export_lines)
  set(name "")
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]*$")
    set(name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^msvc[ \t]+([^ \t]+)")
    string(REPLACE "?" "\\?" name "${CMAKE_MATCH_1}")  # no trigraphs
  endif()
  if(name)
    string(APPEND export_names "    \"${name}\",\n")
  endif()
endforeach()
string(APPEND export_names "};\n")
set(export_header ${CMAKE_CURRENT_BINARY_DIR}/dll_client_exports.h)
if(EXISTS ${export_header})
  file(READ ${export_header} written)
endif()
if(NOT written STREQUAL export_names)
  file(WRITE ${export_header} "${export_names}")
endif()
add_executable(dll_client ${CMAKE_CURRENT_SOURCE_DIR}/windows/dll_client.c)
set_target_properties(dll_client PROPERTIES C_STANDARD 11)
target_include_directories(dll_client PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/include
  ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(dll_client kelodevice)
add_custom_command(TARGET dll_client POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kelodevice> $<TARGET_FILE_DIR:dll_client> VERBATIM)
set(linux_client "")
if(KELO_LINUX_BUILD_DIR AND EXISTS ${KELO_LINUX_BUILD_DIR}/examples/c/kelo_client)
  set(linux_client ${KELO_LINUX_BUILD_DIR}/examples/c/kelo_client)
endif()
add_test(NAME dll_client_loads_every_export_and_plays_the_recording
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/dll_client_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
    $<TARGET_FILE:dll_client> ${PROJECT_SOURCE_DIR}/data/kit-demo.raw ${linux_client})
set_tests_properties(dll_client_loads_every_export_and_plays_the_recording PROPERTIES TIMEOUT 120)

# Two Wine processes sharing the port configuration region and the
# published-record region.
add_executable(region_peer ${CMAKE_CURRENT_SOURCE_DIR}/windows/region_peer.cpp)
target_link_libraries(region_peer PRIVATE kelodevice_static)
add_test(NAME two_wine_processes_share_the_port_and_record_regions
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/shared_regions_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
    $<TARGET_FILE:region_peer>)
set_tests_properties(two_wine_processes_share_the_port_and_record_regions PROPERTIES TIMEOUT 120
  RESOURCE_LOCK kelo_named_regions)

# Network mode across the boundary: the Linux virtual kit sends to the DLL
# under Wine, a Linux subscriber receives its records (needs the Linux
# build's kelodev; skipped, with the reason, without it).
set(linux_kelodev ${KELO_LINUX_BUILD_DIR}/tools/kelodev/kelodev)
if(KELO_LINUX_BUILD_DIR AND EXISTS ${linux_kelodev})
  add_test(NAME network_mode_from_the_linux_kit_to_a_linux_subscriber_through_the_dll
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/network_mode_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:dll_client> $<TARGET_FILE:region_peer> ${linux_kelodev})
else()
  add_test(NAME network_mode_from_the_linux_kit_to_a_linux_subscriber_through_the_dll
    COMMAND sh -c "echo 'skipped: no Linux build with kelodev given (KELO_LINUX_BUILD_DIR)'; exit 77")
endif()
set_tests_properties(network_mode_from_the_linux_kit_to_a_linux_subscriber_through_the_dll PROPERTIES TIMEOUT 120
  RESOURCE_LOCK kelo_named_regions SKIP_RETURN_CODE 77)
