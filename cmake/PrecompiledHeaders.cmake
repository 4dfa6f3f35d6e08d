# The framework headers that most files include (wxWidgets' string and log classes, GoogleTest)
# are compiled once per tree instead of once per file. There is one header set for the product's
# code and one for the tests; the targets of a set that compile with the same options share one
# header, built by the first of them.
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
# (library or tests). Which target builds the header that <target> loads is settled once the
# whole tree is configured, when every target's options are known (a target gets options after
# this call, and from libraries it links later).
function(rmxu_precompile_headers target set)
  if(NOT DEFINED rmxu_pch_${set})
    message(FATAL_ERROR "No precompiled header set named ${set}")
  endif()
  if(RMXU_PCH)
    set_property(TARGET ${target} PROPERTY rmxu_pch_set ${set})
    set_property(GLOBAL APPEND PROPERTY rmxu_pch_targets ${target})
  endif()
endfunction()

# rmxu_compile_settings(<target> <kind> <out>): the compile <kind> (OPTIONS or DEFINITIONS) of
# <target>, its own and its folder's, then those that the libraries it links pass on to it, directly
# or through other libraries, sorted.
function(rmxu_compile_settings target kind out)
  get_target_property(own ${target} COMPILE_${kind})
  if(NOT own)
    set(own "")
  endif()
  set(passed "")
  set(seen "")
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  list(LENGTH pending left)
  while(left GREATER 0)
    list(POP_FRONT pending library)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(TARGET "${library}" AND NOT library IN_LIST seen)
      list(APPEND seen ${library})
      get_target_property(settings ${library} INTERFACE_COMPILE_${kind})
      if(settings)
        list(APPEND passed ${settings})
      endif()
      get_target_property(linked ${library} INTERFACE_LINK_LIBRARIES)
      if(linked)
        list(APPEND pending ${linked})
      endif()
    endif()
    list(LENGTH pending left)
  endwhile()
  list(REMOVE_DUPLICATES passed)
  list(SORT passed)
  set(${out} ${own} ${passed} PARENT_SCOPE)
endfunction()

# A header is valid only for files compiled with the options it was built with: the tests'
# own code compiles without optimisation in the Release tree while a test program in another
# folder does not, and a header built at -O0 is refused by an -O2 file (GCC: invalid-pch,
# Clang: "__OPTIMIZE__ predefined macro was disabled in PCH file"). So a target reuses a header
# only from a target of its set whose options, its own, its folder's and those its libraries
# pass on, read the same; options that differ only in their text (one -O0 that applies only in
# Release, another in every tree) cost a second header, never a broken build. Warning switches
# are left out, as neither compiler holds a header to them. A file may carry more definitions
# than its header was built with, but none fewer: the first target of each set (the core
# library, the tests' support library) carries only those every later one does, and a target
# that lacks one of them stops the configuration here rather than the build later.
function(rmxu_share_precompiled_headers)
  get_property(targets GLOBAL PROPERTY rmxu_pch_targets)
  foreach(target IN LISTS targets)
    get_target_property(set ${target} rmxu_pch_set)
    rmxu_compile_settings(${target} OPTIONS options)
    list(FILTER options EXCLUDE REGEX "(^|:)-W")
    string(SHA1 key "${set}|${options}")
    rmxu_compile_settings(${target} DEFINITIONS definitions)
    if(DEFINED builder_${key})
      set(builder ${builder_${key}})
      foreach(definition IN LISTS definitions_of_${builder})
        if(NOT definition IN_LIST definitions)
          message(FATAL_ERROR "${target} would load the precompiled header of ${builder}, which is "
            "built with the definition ${definition} that ${target} lacks")
        endif()
      endforeach()
      target_precompile_headers(${target} REUSE_FROM ${builder})
    else()
      target_precompile_headers(${target} PRIVATE ${rmxu_pch_${set}})
      # Clang would stamp the header with the time it was built, so ccache could never reuse it.
      target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
      set(builder_${key} ${target})
      set(definitions_of_${target} ${definitions})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL rmxu_share_precompiled_headers)
