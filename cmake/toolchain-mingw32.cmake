# 32-bit Windows with MinGW-w64: `cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake`.
# The -posix compilers, because the win32 thread model has no std::thread or std::mutex; every
# program and the library link the GCC runtime and the C++ library statically, so that they need
# no DLL but the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(mingw_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${static_runtime})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${static_runtime})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${static_runtime})
