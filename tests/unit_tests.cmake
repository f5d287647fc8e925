# The frame's routines, the MD5 engine and the HMAC engine, compiled straight
# into the test.
fx_test_suite(unit_tests
  unit/test_call.cpp unit/test_hex.cpp unit/test_md5_engine.cpp unit/test_hmac_engine.cpp
  unit/test_host_message.cpp unit/test_vectors.cpp unit/test_limits.cpp
  ${PROJECT_SOURCE_DIR}/frame/call.cpp ${PROJECT_SOURCE_DIR}/digest/hex.cpp
  ${PROJECT_SOURCE_DIR}/md5/md5.cpp ${PROJECT_SOURCE_DIR}/md5/md5_transform.cpp
  ${PROJECT_SOURCE_DIR}/md5/md5_avx512.cpp ${PROJECT_SOURCE_DIR}/md5/engine_choice.cpp)
