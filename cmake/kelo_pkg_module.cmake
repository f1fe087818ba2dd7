# kelo_pkg_module(<prefix> <module>): a required pkg-config module as the
# global imported target PkgConfig::<prefix>, the same on every configure.
#
# FindPkgConfig turns an `-isystem DIR` of the module's flags (libzmq brings
# `-isystem /usr/include/mit-krb5`) into an include folder when it runs
# pkg-config, but leaves it among the compile options when a later configure
# takes the cached answers. Every compile line that sees the target would
# change on the second configure and rebuild, so the folder is moved here.
function(kelo_pkg_module prefix module)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  set(target PkgConfig::${prefix})
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT folders)
    set(folders "")
  endif()
  set(kept "")
  set(next_is_folder FALSE)
  foreach(option IN LISTS options)
    if(next_is_folder)
      list(APPEND folders "${option}")
      set(next_is_folder FALSE)
    elseif(option STREQUAL "-isystem")
      set(next_is_folder TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND folders "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${folders}" INTERFACE_COMPILE_OPTIONS "${kept}")
endfunction()
