# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SDQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SDQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SDQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SDQ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SDQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest run the Windows executables here, under Wine, in a prefix of
# the build tree.
find_program(SDQ_WINE NAMES wine)
if(SDQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../windows/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
endif()

# Wine shows the build machine's file system as drive Z:, so a path of the
# build tree that a built program must open gets this prefix.
if(CMAKE_HOST_UNIX)
  set(SDQ_TARGET_PATH_PREFIX "Z:")
endif()
