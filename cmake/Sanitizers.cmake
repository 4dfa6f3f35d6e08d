# Sanitizers apply to the whole tree so that a library and its tests agree on instrumentation.
if(RMXU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(RMXU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT RMXU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RMXU_SANITIZE must be empty, address or thread")
endif()

# The fuzzing build instruments every library for coverage; the targets add the driver.
if(RMXU_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
