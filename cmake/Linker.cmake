# Links with LLVM's lld when it is installed (scripts/setup installs it): the tree links well
# over a hundred programs, most of them tests, and the system's BFD linker takes several times
# as long for each, the sanitizer trees' debug information most of all.
option(RMXU_LLD "Link with lld when it is installed" ON)
find_program(RMXU_LLD_PROGRAM ld.lld)
if(RMXU_LLD AND RMXU_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()
