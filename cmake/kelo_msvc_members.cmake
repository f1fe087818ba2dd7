# kelo_msvc_members(TARGET): the members of the exported value types
# (KELOVR::KVector3, KELOVR::KQuaternion) compiled a second time, by clang for
# the x86_64-pc-windows-msvc target, and linked into the DLL TARGET. GCC's
# objects carry GCC's names and its member calling convention (the hidden
# return pointer before `this`); an MSVC client calls these under MSVC's
# decorated names with `this` first. The text is the library's own
# (kelo/kelo_math.h, base/kelo_math.cpp); the object defines nothing else and
# takes only the C runtime's float functions and _fltused, which the DLL's
# runtime has (the C calling convention is the same for both compilers). The
# .def file exports its members under the export list's "msvc" lines.
function(kelo_msvc_members target)
  find_program(KELO_MSVC_CLANG NAMES clang-14 clang REQUIRED)
  set(source ${PROJECT_SOURCE_DIR}/src/base/kelo_math.cpp)
  set(object ${CMAKE_BINARY_DIR}/kelo_math_msvc.obj)
  add_custom_command(OUTPUT ${object}
    COMMAND ${KELO_MSVC_CLANG} --target=x86_64-pc-windows-msvc -std=c++20 -O2 -fno-exceptions -fno-rtti
            -Wall -Wextra -nostdinc -isystem ${PROJECT_SOURCE_DIR}/src/exports/msvc
            -I${PROJECT_SOURCE_DIR}/include -DKELO_BUILDING_LIBRARY -c ${source} -o ${object}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/include/kelo/kelo_math.h ${PROJECT_SOURCE_DIR}/include/kelo/kelo_export.h
            ${PROJECT_SOURCE_DIR}/src/exports/msvc/cmath
    COMMENT "The value types' members for MSVC clients (clang, MSVC target)" VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
  set(KELO_MSVC_MEMBERS_OBJECT ${object} PARENT_SCOPE)
endfunction()
