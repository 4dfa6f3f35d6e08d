# Every dependency comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system)
find_package(tinyxml2 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

# FindwxWidgets fills global variables, so each flavour is captured into its own target:
# wx::base for everything the headless program links, wx::gui for the desktop program only.
function(rmxu_wx_target name)
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${name} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(${name} INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(${name} INTERFACE ${wxWidgets_LIBRARIES})
endfunction()
rmxu_wx_target(wx::base base)
if(RMXU_BUILD_GUI)
  rmxu_wx_target(wx::gui xrc html adv core base)
endif()

if(RMXU_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(RMXU_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
