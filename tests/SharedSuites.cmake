# The GUI-free suites that both builds run, declared once: the Linux build runs them natively
# (orv_add_gtest, in the folder of their area), the Windows build under Wine (orv_windows_gtest,
# tests/windows). Included with ORV_SHARED_AREAS naming the areas whose suites go where it is
# included.
#
# orv_shared_suite(<area> <target> SOURCES ... LIBS ... [LINUX_SOURCES ...] [WINDOWS_FILTER expr])
#   Sources relative to tests/. LINUX_SOURCES: built into the Linux program only. WINDOWS_FILTER:
#   the gtest filter of the cases the Windows build runs.
function(orv_shared_suite area target)
  if(NOT area IN_LIST ORV_SHARED_AREAS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "WINDOWS_FILTER" "SOURCES;LINUX_SOURCES;LIBS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tests/)
  list(TRANSFORM ARG_LINUX_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tests/)
  if(WIN32)
    set(filter)
    if(ARG_WINDOWS_FILTER)
      set(filter FILTER ${ARG_WINDOWS_FILTER})
    endif()
    orv_windows_gtest(${target} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} ${filter})
  else()
    orv_add_gtest(${target} SOURCES ${ARG_SOURCES} ${ARG_LINUX_SOURCES} LIBS ${ARG_LIBS})
  endif()
endfunction()

# ---- update ----------------------------------------------------------------------------------
orv_shared_suite(update orv_firmware_file_tests
  SOURCES update/FirmwareFileTest.cpp
  LIBS orv_update orv_resources)

# The transfer thread against the link-time hidapi stand-in (device model, counters, pacing).
orv_shared_suite(update orv_transfer_thread_tests
  SOURCES update/TransferThreadTest.cpp
  LIBS orv_update orv_fake_hidapi)

# ---- toolkit ---------------------------------------------------------------------------------
# Files go below TMPDIR (the build tree). The command starter's test starts Unix programs; its
# Windows form is in orv_windows_tests.
orv_shared_suite(toolkit toolkit_tests
  SOURCES toolkit/UtilitiesTests.cpp toolkit/NamedDataTests.cpp toolkit/AudioFileConverterTests.cpp
          toolkit/GlobalBroadcasterTests.cpp toolkit/SafeFileTests.cpp
  LIBS orv_toolkit
  WINDOWS_FILTER -RunCommand.*)

# ---- tools -----------------------------------------------------------------------------------
# The command-line tools' libraries in test programs.
orv_shared_suite(tools tools_fwpack_tests
  SOURCES tools/FirmwarePackerTest.cpp tools/SignatureTest.cpp
  LINUX_SOURCES tools/TrustFilesTest.cpp
  LIBS orv_fwpack)

# The flasher's owner behind the real transfer thread, against the hidapi stand-in.
orv_shared_suite(tools tools_flash_core_tests
  SOURCES tools/FlashSessionTest.cpp
  LINUX_SOURCES tools/JsonTest.cpp tools/UnitMatchTest.cpp
  LIBS orv_flash_core orv_fake_hidapi)
