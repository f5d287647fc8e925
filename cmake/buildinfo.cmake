# Build time and build texts, fixed at configure time. string(TIMESTAMP)
# honours SOURCE_DATE_EPOCH, so a build can be reproduced bit for bit.
string(TIMESTAMP FX_BUILD_TIME "%s" UTC)
string(TIMESTAMP FX_BUILD_DATE "%b %d %Y" UTC)
string(TIMESTAMP FX_BUILD_TIME_TEXT "%a %b %d %H:%M:%S UTC %Y" UTC)

math(EXPR FX_BUILD_TIME_HI "(${FX_BUILD_TIME} >> 16) & 65535")
math(EXPR FX_BUILD_TIME_LO "${FX_BUILD_TIME} & 65535")

set(FX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/buildinfo.hpp.in ${FX_GENERATED_DIR}/buildinfo.hpp @ONLY)
