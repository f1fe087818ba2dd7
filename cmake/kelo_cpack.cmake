# Debian packages from the build tree: `cpack -G DEB` (run in the build
# folder) writes one package per install component.
#   libkelodevice<SOVERSION>  Runtime: the shared library and the udev rule
#   libkelodevice-dev         Development: headers, the development link,
#                             kelodevice.pc, the CMake package
#   kelodev                   Tool: the tool, its viewer page, its man pages
#                             and bash completion
#   python3-kelodevice        Python: the ctypes module
# dpkg-shlibdeps computes what each binary package needs from the system.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelodevice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelodevice")
set(KELO_PACKAGE_MAINTAINER "kelodevice maintainers <maintainers@users.noreply.c-seed-4caa864f.example>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries for dpkg-shlibdeps, and the shlibs file with
# the ldconfig trigger for the runtime package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The build is RelWithDebInfo; the packages carry the stripped binaries.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_COMPONENTS_ALL Runtime Development Tool Python)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkelodevice${KELO_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# dpkg runs ldconfig once after the packages of a run, through its trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "device-side library of a VR tracking kit
libkelodevice receives the kit's frames (USB HID reports, UDP datagrams from a
network bridge, or a recording), deciphers, checks and decodes them, fuses
optical and inertial data, and hands one tracking record to its clients
through C functions and callbacks, ZeroMQ sockets and named shared memory.
.
This package holds the shared library and the udev rule that gives the user
at the machine's seat access to the kit's USB receiver.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkelodevice-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "device-side library of a VR tracking kit (development files)
The headers of libkelodevice (C and C++), the development link, the
pkg-config file kelodevice.pc and the CMake package (find_package(kelodevice)
gives the target kelodevice::kelodevice).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kelodev)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool of a VR tracking kit
kelodev looks at and drives a tracking kit through libkelodevice: it lists
the receivers, records and replays the kit's frames, monitors tracking from
a USB receiver, a network bridge or a running library, runs a virtual kit,
sends haptics and messages, and shows the kit in 3D in the browser.
.
The tool carries its own copy of the library; it does not need
libkelodevice installed.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kelodevice)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DEPENDS Runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python bindings of libkelodevice
The kelodevice module calls libkelodevice through ctypes: the tracking
records as ctypes structures, every exported function with its arguments
checked, and the library's callbacks as Python functions.")

include(CPack)
