# kelo_windows_dll(TARGET DEF): the DLL's own parts of the Windows build.
# TARGET becomes kelodevice.dll in the top of the build folder, exporting the
# names of the module-definition file DEF (kelo_export_files) and nothing
# else, with the import library of GNU ld for mingw-w64 clients
# (libkelodevice.dll.a) and one made from DEF for MSVC's linker
# (kelodevice.lib, a COFF short-import library from llvm-dlltool). Installs
# the DLL, both import libraries and the public headers.
function(kelo_windows_dll target def)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME kelodevice
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${def} EXPORT_NAME kelodevice)
  # The .def file is the whole export table: the library's own objects mark
  # nothing for export (kelo/kelo_export.h), and the static runtime and
  # libzmq have nothing exported automatically.
  target_link_options(${target} PRIVATE ${def} -Wl,--exclude-all-symbols -Wl,--exclude-libs,ALL)

  # The DWARF of a static C++ runtime and header-only dependencies is two
  # orders of magnitude larger than the code: it goes to kelodevice.dll.debug
  # (gdb finds it through the debug link), the DLL keeps the code.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)

  find_program(KELO_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
  set(msvc_import ${CMAKE_BINARY_DIR}/kelodevice.lib)
  add_custom_command(OUTPUT ${msvc_import}
    COMMAND ${KELO_DLLTOOL} -m i386:x86-64 -d ${def} -l ${msvc_import}
    DEPENDS ${def} VERBATIM
    COMMENT "Import library kelodevice.lib for MSVC's linker")
  add_custom_target(${target}_msvc_import ALL DEPENDS ${msvc_import})

  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${msvc_import} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
