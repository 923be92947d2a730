# Sanitizer builds apply to every target (JUCE included), so a race or overflow inside a
# framework callback is reported with a full stack.
if(ORV_ASAN AND ORV_TSAN)
  message(FATAL_ERROR "ORV_ASAN and ORV_TSAN cannot be combined")
endif()
if(ORV_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
