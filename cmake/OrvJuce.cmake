# JUCE's modules are INTERFACE libraries that carry their .cpp files, so every consumer
# would compile them again. orv_juce_modules compiles them once (modules linked PRIVATE) and
# re-exports their definitions; two views of it give the include paths:
#   orv_juce       every module: the screen, the widgets, the app and their tests
#   orv_juce_core  the modules without windows or graphics: the update engine, the toolkit's
#                  GUI-free part and the command-line tools. A GUI header included there does
#                  not compile, so they stay testable headless by construction.
set(ORV_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_formats)

# Debian repacks JUCE without the bundled codecs (JUCE_INCLUDE_*_CODE=0), so the system
# flac/vorbis/ogg must be linked; "vorbis" is listed because vorbisenc.pc keeps it private.
# Static archives (the Windows build) need users before what they use.
pkg_check_modules(AUDIOCODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
if(WIN32)
  # On Linux juce_graphics brings libpng and libjpeg through its Linux packages; the Windows
  # build takes them, and zlib, from the MinGW prefix.
  pkg_check_modules(JUCE_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
  set(ORV_JUCE_IMAGE_LIBS PkgConfig::JUCE_IMAGE_LIBS)
else()
  set(ORV_JUCE_IMAGE_LIBS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)   # libpng + libjpeg, added only by juce_add_* otherwise
endif()

add_library(orv_juce_modules STATIC)
target_link_libraries(orv_juce_modules
    PRIVATE ${ORV_JUCE_MODULES}
    PUBLIC  juce::juce_recommended_config_flags
            ${ORV_JUCE_IMAGE_LIBS}
            PkgConfig::AUDIOCODECS
            $<$<BOOL:${MINGW}>:ssp>   # libFLAC's own build turns on the stack protector; MinGW keeps its runtime apart
            Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(orv_juce_modules
    PUBLIC
      JUCE_WEB_BROWSER=0            # would need gtk/webkit headers
      JUCE_USE_CURL=0               # would need libcurl at link time
      JUCE_MODAL_LOOPS_PERMITTED=1  # FileChooser::browseForFileToOpen is modal
      JUCE_DISPLAY_SPLASH_SCREEN=0  # the project is GPLv3, as Debian's JUCE
      JUCE_STRICT_REFCOUNTEDPOINTER=1
      JUCE_DISABLE_JUCE_VERSION_PRINTING=1   # keeps the command-line tools' stderr for their own messages
      $<$<BOOL:${WIN32}>:FLAC__NO_DLL>       # static libFLAC: its headers would otherwise say dllimport
      $<$<BOOL:${MINGW}>:JUCE_USE_DIRECTWRITE=0>   # JUCE 7 has no DirectWrite with MinGW (GDI fonts); silences its #warning
    INTERFACE $<TARGET_PROPERTY:orv_juce_modules,COMPILE_DEFINITIONS>)   # JUCE_MODULE_AVAILABLE_*, DEBUG ...
set_target_properties(orv_juce_modules PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(NOT WIN32)
  # Every program links the one archive; a program that uses no picture or codec must not
  # depend on their shared libraries (orv-fwtool, the fuzzers).
  target_link_options(orv_juce_modules INTERFACE LINKER:--as-needed)
endif()

add_library(orv_juce INTERFACE)
target_link_libraries(orv_juce INTERFACE orv_juce_modules)
target_include_directories(orv_juce INTERFACE $<TARGET_PROPERTY:orv_juce_modules,INCLUDE_DIRECTORIES>)

# The GUI-free view sees the modules through a folder that holds only them.
set(_orv_core_modules juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats)
set(_orv_core_module_dir ${CMAKE_BINARY_DIR}/juce-modules-without-gui)
file(MAKE_DIRECTORY ${_orv_core_module_dir})
foreach(module ${_orv_core_modules})
  if(NOT EXISTS ${_orv_core_module_dir}/${module})
    file(CREATE_LINK ${JUCE_MODULES_DIR}/${module} ${_orv_core_module_dir}/${module} SYMBOLIC)
  endif()
endforeach()
add_library(orv_juce_core INTERFACE)
target_link_libraries(orv_juce_core INTERFACE orv_juce_modules)
target_include_directories(orv_juce_core INTERFACE ${_orv_core_module_dir})
# MinGW Debug builds: at -O0 juce_gui_basics' object has ~60,000 COMDAT sections, which
# binutils' ar and ld read very slowly (minutes per link). -Og cuts them to a third; source
# properties come after JUCE's "-g -O0" on the command line, so they win.
if(MINGW)
  file(GLOB _orv_juce_module_sources ${JUCE_MODULES_DIR}/juce_*/juce_*.cpp)
  set_source_files_properties(${_orv_juce_module_sources} PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Debug>:-Og>")
endif()

# The project's own code builds with JUCE's recommended warnings, as errors in CI.
add_library(orv_warnings INTERFACE)
target_link_libraries(orv_warnings INTERFACE juce::juce_recommended_warning_flags)
option(ORV_WERROR "Treat warnings in the project's own code as errors" OFF)
if(ORV_WERROR)
  target_compile_options(orv_warnings INTERFACE -Werror)
endif()
