# Build time and build texts, fixed at configure time. string(TIMESTAMP)
# honours SOURCE_DATE_EPOCH, so a build can be reproduced bit for bit.
# Without it, a git checkout takes the time of its last commit, so that a
# default build of a commit gives the same bytes wherever it is made; any
# other tree takes the configure time. FX_BUILD_EPOCH is how a build hands its
# time on to a build it starts (the packages' Windows half).
if(DEFINED FX_BUILD_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${FX_BUILD_EPOCH})
elseif(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only this tree's own repository counts, not one it happens to lie in.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE rc ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" here)
    endif()
    if(rc EQUAL 0 AND top STREQUAL here)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE commit_time RESULT_VARIABLE rc ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
      endif()
    endif()
  endif()
endif()
string(TIMESTAMP FX_BUILD_TIME "%s" UTC)
string(TIMESTAMP FX_BUILD_DATE "%b %d %Y" UTC)
string(TIMESTAMP FX_BUILD_TIME_TEXT "%a %b %d %H:%M:%S UTC %Y" UTC)

math(EXPR FX_BUILD_TIME_HI "(${FX_BUILD_TIME} >> 16) & 65535")
math(EXPR FX_BUILD_TIME_LO "${FX_BUILD_TIME} & 65535")

# The release texts spell the version with its minor and patch numbers in
# two digits each: 1.4.2 is "1.04.02", "1.04" in short, and "104" in the
# names of its branches.
foreach(part MINOR PATCH)
  set(fx_${part}_2 ${PROJECT_VERSION_${part}})
  if(fx_${part}_2 LESS 10)
    set(fx_${part}_2 0${fx_${part}_2})
  endif()
endforeach()
set(FX_RELEASE_SHORT ${PROJECT_VERSION_MAJOR}.${fx_MINOR_2})
set(FX_RELEASE_DIGITS ${FX_RELEASE_SHORT}.${fx_PATCH_2})
set(FX_BRANCH_NUM ${PROJECT_VERSION_MAJOR}${fx_MINOR_2})

set(FX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/buildinfo.hpp.in ${FX_GENERATED_DIR}/buildinfo.hpp @ONLY)
