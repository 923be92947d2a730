# hidapi for the Linux programs: Debian 12's hidapi 0.13.1 with the fix for a device that leaves
# while it is being enumerated, built by scripts/linux-hidapi.sh into a cached prefix, linked
# statically. Defines
#   PkgConfig::HIDAPI    the library (the name the Windows build gets from pkg-config, so that
#                        every CMakeLists links one name on both systems)
#   HIDAPI_INCLUDE_DIRS  the folder of hidapi.h, for code that calls hidapi without linking it
#                        (the engine, the hidapi stand-in)
#
# Static, not a private shared library next to the programs: one file fewer to install, no
# rpath into a private folder, and nothing for lintian to object to in the Debian package.
#
# ORV_HIDAPI_PREFIX names a prefix built elsewhere (lib/libhidapi-hidraw.a, include/hidapi);
# empty, the script is run at every configure (it returns at once when its cache is complete).
set(ORV_HIDAPI_PREFIX "" CACHE PATH "Prefix of a static hidapi-hidraw build (empty: scripts/linux-hidapi.sh)")
set(_orv_hidapi_script ${PROJECT_SOURCE_DIR}/scripts/linux-hidapi.sh)
set(_orv_hidapi_patch ${PROJECT_SOURCE_DIR}/scripts/patches/hidapi-skip-device-without-uevent.patch)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_orv_hidapi_script} ${_orv_hidapi_patch})

if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR "the Linux build needs CMake 3.24 or later (Debian 12 has 3.25)")
endif()
if(ORV_HIDAPI_PREFIX)
  set(_orv_hidapi_prefix ${ORV_HIDAPI_PREFIX})
else()
  # The project's C compiler builds it too (its version is part of the cache key).
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} ${_orv_hidapi_script}
                  OUTPUT_VARIABLE _orv_hidapi_out RESULT_VARIABLE _orv_hidapi_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _orv_hidapi_result EQUAL 0)
    message(FATAL_ERROR "scripts/linux-hidapi.sh failed (${_orv_hidapi_result}): see above")
  endif()
  string(REGEX REPLACE ".*\n" "" _orv_hidapi_prefix "${_orv_hidapi_out}")
endif()

set(_orv_hidapi_library ${_orv_hidapi_prefix}/lib/libhidapi-hidraw.a)
if(NOT EXISTS ${_orv_hidapi_library} OR NOT EXISTS ${_orv_hidapi_prefix}/include/hidapi/hidapi.h)
  message(FATAL_ERROR "no static hidapi in '${_orv_hidapi_prefix}'")
endif()
message(STATUS "hidapi: ${_orv_hidapi_library}")

pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
add_library(orv_hidapi_archive STATIC IMPORTED)
set_target_properties(orv_hidapi_archive PROPERTIES IMPORTED_LOCATION ${_orv_hidapi_library})
# Whole, wherever it lands on a link line: a program names hidapi beside its own libraries, and
# the engine that calls hidapi (orv_update, pulled in through them) comes after it, where a
# plain archive's members would no longer be taken. The archive is hid.c alone, so nothing
# more is linked than a shared library would bring. ($<LINK_LIBRARY> needs CMake 3.24.)
add_library(PkgConfig::HIDAPI INTERFACE IMPORTED)
set_target_properties(PkgConfig::HIDAPI PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_orv_hidapi_prefix}/include/hidapi;${_orv_hidapi_prefix}/include"
    INTERFACE_LINK_LIBRARIES "$<LINK_LIBRARY:WHOLE_ARCHIVE,orv_hidapi_archive>;PkgConfig::LIBUDEV;Threads::Threads")
set(HIDAPI_INCLUDE_DIRS ${_orv_hidapi_prefix}/include/hidapi)
