# Every target of the project gets the same strict warnings; CI builds with them as errors.
add_library(rmxu_warnings INTERFACE)
target_compile_options(rmxu_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
if(RMXU_WERROR)
  target_compile_options(rmxu_warnings INTERFACE -Werror)
endif()
add_library(rmxu::warnings ALIAS rmxu_warnings)
