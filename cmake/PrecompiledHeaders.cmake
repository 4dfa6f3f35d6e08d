# The framework headers that most files include (wxWidgets' string and log classes, GoogleTest)
# are compiled once per tree instead of once per file. There is one header set for the product's
# code and one for the tests; within a set, the first target builds the header and every later
# one reuses that file, so all targets of one set must share their compile flags (they do: the
# flags come from the tree and from the libraries they all link).
#
# The sets stay small on purpose: every file of a set loads the whole precompiled header, and
# with GCC on our machines that load costs nearly as much as parsing the same headers, so a
# header joins only when most files of its set include it anyway (OpenSSL, wx/app.h and
# wx/event.h each reach a third of the files or fewer).
#
# A file must still include what it uses: a build with RMXU_PCH=OFF sees only its own includes,
# and CI builds one tree that way.
option(RMXU_PCH "Precompile the framework headers" ON)

set(rmxu_pch_library <functional> <memory> <string> <vector> <wx/log.h> <wx/object.h> <wx/string.h>)
set(rmxu_pch_tests ${rmxu_pch_library} <map> <mutex> <gtest/gtest.h>)

# rmxu_precompile_headers(<target> <set>): <target> compiles with the precompiled header <set>
# (library or tests).
function(rmxu_precompile_headers target set)
  if(NOT DEFINED rmxu_pch_${set})
    message(FATAL_ERROR "No precompiled header set named ${set}")
  endif()
  if(NOT RMXU_PCH)
    return()
  endif()
  get_property(builder GLOBAL PROPERTY rmxu_pch_builder_${set})
  if(builder)
    target_precompile_headers(${target} REUSE_FROM ${builder})
  else()
    target_precompile_headers(${target} PRIVATE ${rmxu_pch_${set}})
    # Clang would stamp the header with the time it was built, so ccache could never reuse it.
    target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
    set_property(GLOBAL PROPERTY rmxu_pch_builder_${set} ${target})
  endif()
endfunction()
