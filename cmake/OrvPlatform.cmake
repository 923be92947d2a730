# Platform code lives in files named <name>_linux.cpp and <name>_windows.cpp next to the shared
# code of the folder that owns it; the shared code sees only a small header.
#   ORV_PLATFORM                    "windows" or "linux"
#   orv_platform_filter(<list var>) drops the other platform's files from a source list
if(WIN32)
  set(ORV_PLATFORM windows)
else()
  set(ORV_PLATFORM linux)
endif()

function(orv_platform_filter var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
