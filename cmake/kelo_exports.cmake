# kelo_export_files(LIST MAP DEF DLL): the linker's export files from one
# list of exported names (src/exports/kelodevice.exports): the GNU version
# script MAP for the shared library on Linux and the module-definition file
# DEF for the DLL named DLL. A line of the list is a C name, a "c++ PATTERN"
# (a demangled C++ name pattern, which a version script matches and a .def
# file cannot express: the DLL leaves those out), an "msvc NAME" (an
# MSVC-decorated name, for the DLL only: the value types' members as MSVC
# clients call them, cmake/kelo_msvc_members.cmake), or a "#" comment.
# Written at configure time, and only when the text changes.
function(kelo_export_files list map def dll)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines)
  set(c_names "")
  set(cxx_patterns "")
  set(msvc_names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    elseif(line MATCHES "^c\\+\\+[ \t]+(.+)$")
      list(APPEND cxx_patterns "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^msvc[ \t]+([?][^ \t\"]+)$")
      list(APPEND msvc_names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      list(APPEND c_names "${line}")
    else()
      message(FATAL_ERROR "${list}: not an exported name: \"${line}\"")
    endif()
  endforeach()
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${list})

  set(text "/* Made by CMake from ${source}; edit that list. */\n{\n  global:\n")
  foreach(name IN LISTS c_names)
    string(APPEND text "    ${name};\n")
  endforeach()
  if(cxx_patterns)
    string(APPEND text "    extern \"C++\" {\n")
    foreach(pattern IN LISTS cxx_patterns)
      string(APPEND text "      ${pattern};\n")
    endforeach()
    string(APPEND text "    };\n")
  endif()
  string(APPEND text "  local: *;\n};\n")
  file(CONFIGURE OUTPUT ${map} CONTENT "${text}" @ONLY)

  set(text "; Made by CMake from ${source}; edit that list.\nLIBRARY ${dll}\nEXPORTS\n")
  foreach(name IN LISTS c_names)
    string(APPEND text "    ${name}\n")
  endforeach()
  # Quoted: '@' would otherwise read as a stdcall decoration. Each '@' goes
  # through @KELO_AT@, as file(CONFIGURE) would take "@KELOVR@" for a variable.
  set(KELO_AT "@")
  foreach(name IN LISTS msvc_names)
    string(REPLACE "@" "@KELO_AT@" name "${name}")
    string(APPEND text "    \"${name}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${def} CONTENT "${text}" @ONLY)
endfunction()
