# Cross-compiles for Windows x64 with Debian's mingw-w64 (posix thread model:
# the win32 model lacks std::thread and std::mutex).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "mingw-w64 target triplet")
set(MINGW_PREFIX /usr CACHE PATH "Prefix that holds the mingw-w64 tools and the target root")

find_program(CMAKE_C_COMPILER NAMES ${MINGW_TRIPLET}-gcc-posix
             HINTS ${MINGW_PREFIX}/bin REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLET}-g++-posix
             HINTS ${MINGW_PREFIX}/bin REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres HINTS ${MINGW_PREFIX}/bin)
find_program(CMAKE_DLLTOOL NAMES ${MINGW_TRIPLET}-dlltool HINTS ${MINGW_PREFIX}/bin)
find_program(CMAKE_AR NAMES ${MINGW_TRIPLET}-ar HINTS ${MINGW_PREFIX}/bin)
find_program(CMAKE_RANLIB NAMES ${MINGW_TRIPLET}-ranlib HINTS ${MINGW_PREFIX}/bin)
find_program(CMAKE_OBJDUMP NAMES ${MINGW_TRIPLET}-objdump HINTS ${MINGW_PREFIX}/bin)

# Libraries and headers come from the target root only; programs (node,
# python) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${MINGW_PREFIX}/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs through wine when it is there.
find_program(MINGW_WINE NAMES wine64 wine)
if(MINGW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINGW_WINE})
endif()

# Everything links the GCC, C++ and winpthreads runtimes in, so the outputs
# import only system DLLs and run on a bare Windows (or wine) as they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
