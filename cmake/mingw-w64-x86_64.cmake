# 64-bit Windows with Debian's mingw-w64, POSIX-threads variant (the one
# whose libstdc++ has std::thread). Libraries built for Windows are found
# only under CMAKE_FIND_ROOT_PATH (the compiler's own tree, plus any prefix
# given with -DCMAKE_FIND_ROOT_PATH=...), never among the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TILEBENCH_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TILEBENCH_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TILEBENCH_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TILEBENCH_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TILEBENCH_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
