# The framework headers that nearly every file includes (wxWidgets, OpenSSL, GoogleTest and the
# standard library) are compiled once per tree instead of once per file. There is one set per kind
# of code; within a set, the first target builds the header and every later one reuses that file,
# so all targets of one set must share their compile flags (they do: the flags come from the tree
# and from the same linked libraries).
#
# A file must still include what it uses: a build with RMXU_PCH=OFF sees only its own includes.
option(RMXU_PCH "Precompile the framework headers" ON)

# The product's libraries and programs that show no window.
set(rmxu_pch_library
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <optional> <string> <thread> <vector>
  <wx/app.h> <wx/event.h> <wx/filename.h> <wx/log.h> <wx/object.h> <wx/string.h> <wx/tokenzr.h>
  <openssl/err.h> <openssl/evp.h> <openssl/pem.h> <openssl/ssl.h> <openssl/x509.h>)
# The desktop program: the toolkit's windows on top.
set(rmxu_pch_desktop ${rmxu_pch_library} <wx/wx.h>)
# The tests and their helpers.
set(rmxu_pch_tests ${rmxu_pch_library} <gtest/gtest.h>)

# rmxu_precompile_headers(<target> <set>): <target> compiles with the precompiled header <set>
# (library, desktop or tests).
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
    set_property(GLOBAL PROPERTY rmxu_pch_builder_${set} ${target})
  endif()
endfunction()
