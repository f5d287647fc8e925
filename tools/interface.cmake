# fxinterface prints docs/interface.md from the code (see tools/interface.cpp);
# it is not installed: the document it writes is.
add_executable(fxinterface ${CMAKE_CURRENT_LIST_DIR}/interface.cpp)
target_include_directories(fxinterface PRIVATE ${FX_GENERATED_DIR})
target_link_libraries(fxinterface PRIVATE fxhost_core)
fx_warnings(fxinterface)
if(WIN32)
  target_link_options(fxinterface PRIVATE -static)
endif()
