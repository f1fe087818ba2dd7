# What `cmake --install` puts beside the library (installed in src/): the
# pkg-config file, the CMake package, the udev rule and the Python module.
# Every file is placed relative to the prefix, so `--prefix` at install time
# (a staging folder, a package build) gives a working tree.
include(CMakePackageConfigHelpers)

set(KELO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelodevice CACHE STRING
  "Where the CMake package goes, below the prefix")
set(KELO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig CACHE STRING
  "Where kelodevice.pc goes, below the prefix")
set(KELO_INSTALL_UDEVRULESDIR lib/udev/rules.d CACHE STRING
  "Where the udev rule goes, below the prefix (udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d)")
set(KELO_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
  "Where the Python package kelodevice goes, below the prefix (on sys.path for the prefix /usr)")

# pkg-config: the prefix is found from the file's own place, so the file stays
# right when the tree is installed under another prefix.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KELO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KELO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${KELO_INSTALL_PKGCONFIGDIR}")
  set(KELO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KELO_PC_TO_PREFIX /${KELO_INSTALL_PKGCONFIGDIR} /)
  string(REGEX REPLACE "/$" "" KELO_PC_TO_PREFIX "${KELO_PC_TO_PREFIX}")
  set(KELO_PC_PREFIX "\${pcfiledir}/${KELO_PC_TO_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelodevice.pc.in ${PROJECT_BINARY_DIR}/kelodevice.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelodevice.pc DESTINATION ${KELO_INSTALL_PKGCONFIGDIR} COMPONENT Development)

# CMake: find_package(kelodevice) gives the imported target kelodevice::kelodevice.
install(EXPORT kelodeviceTargets NAMESPACE kelodevice:: DESTINATION ${KELO_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kelodeviceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelodeviceConfig.cmake INSTALL_DESTINATION ${KELO_INSTALL_CMAKEDIR})
# Releases of one major version keep the ABI (the SONAME rule).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelodeviceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelodeviceConfig.cmake ${PROJECT_BINARY_DIR}/kelodeviceConfigVersion.cmake
  DESTINATION ${KELO_INSTALL_CMAKEDIR} COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/69-kelodevice.rules DESTINATION ${KELO_INSTALL_UDEVRULESDIR}
  COMPONENT Runtime)

# The Python module is pure Python; the installed copy learns where the
# library is from a generated file that holds the path relative to itself.
if(IS_ABSOLUTE "${KELO_INSTALL_PYTHONDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELO_PY_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
else()
  file(RELATIVE_PATH KELO_PY_LIBDIR /${KELO_INSTALL_PYTHONDIR}/kelodevice /${CMAKE_INSTALL_LIBDIR})
endif()
set(KELO_PY_LIBRARY_NAME libkelodevice.so.${KELO_SOVERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelodevice_installed.py.in
  ${PROJECT_BINARY_DIR}/python/_installed.py @ONLY)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/kelodevice DESTINATION ${KELO_INSTALL_PYTHONDIR}
  COMPONENT Python PATTERN __pycache__ EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${KELO_INSTALL_PYTHONDIR}/kelodevice
  COMPONENT Python)
