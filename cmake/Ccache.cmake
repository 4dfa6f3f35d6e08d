# Compiles go through ccache when it is installed (scripts/setup installs it). Its settings come
# from a file of the build tree, not from the user's own configuration: the cache lives in
# build/.ccache under the source tree, which git ignores. The sloppiness lets it cache the files
# that use precompiled headers (whose defines and times it cannot see) and the headers of a fresh
# checkout (written moments before the build); depend mode takes the included files from the
# compiler's dependency output instead of a second preprocessor run, so that a cold cache, as in
# every CI run, costs a few percent rather than a fifth of the build.
option(RMXU_CCACHE "Compile through ccache when it is installed" ON)
find_program(RMXU_CCACHE_PROGRAM ccache)
if(RMXU_CCACHE AND RMXU_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(config "${CMAKE_BINARY_DIR}/ccache.conf")
  file(CONFIGURE OUTPUT "${config}" CONTENT [[
cache_dir = @PROJECT_SOURCE_DIR@/build/.ccache
sloppiness = pch_defines,time_macros,include_file_mtime,include_file_ctime
depend_mode = true
]] @ONLY)
  set(CMAKE_C_COMPILER_LAUNCHER env "CCACHE_CONFIGPATH=${config}" "${RMXU_CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()
