# The built libraries, loaded and called through the stand-in host; with a
# host that breaks its side of the contract (test_contract,
# test_threads_failing), and the calling convention around every entry a host
# calls (test_convention, through the poisoning trampoline of
# blackbox/trampolines.S), which MD5 engine the bound library runs
# (test_md5_engine_choice), and the black-box suite's groups, one test each
# (test_blackbox).
fx_test_suite(library_tests
  library/test_records.cpp library/test_dispatch.cpp library/test_stubs.cpp
  library/test_entry.cpp library/test_md5_function.cpp
  library/test_sha256.cpp library/test_sha256hex.cpp library/test_hmac.cpp
  library/test_threads.cpp library/test_version_resource.cpp library/test_rules.cpp
  library/test_contract.cpp library/test_threads_failing.cpp library/test_blackbox.cpp
  library/test_convention.cpp library/test_md5_engine_choice.cpp
  register_probe.S)
target_link_libraries(library_tests PRIVATE fxblackbox)
add_dependencies(library_tests fxhsum fxdigest)
if(WIN32)
  target_sources(library_tests PRIVATE library/test_guard_enforcement.cpp library/test_unwind.cpp)
  # The hostile DLL of the swap between check and load (tests/hostile).
  target_compile_definitions(library_tests PRIVATE
                             "FX_HOSTILE_DLL_ENTRY=L\"$<TARGET_FILE:hostile_dll_entry>\"")
  target_link_libraries(library_tests PRIVATE version)
endif()
