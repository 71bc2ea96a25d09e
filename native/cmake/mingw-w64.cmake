# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers and runs what it builds (the
# test discovery and ctest) through wine. The POSIX thread model is the one whose C++ runtime has
# std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Headers and libraries come from the mingw-w64 tree only, never from the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the thread library are linked in, so an executable runs on its own,
# with no mingw DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(VELTROW_WINE NAMES wine wine64 REQUIRED
  DOC "wine, which runs the Windows executables on this machine")
# Each run goes through a small script that runs again a process wine failed to start at all.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run.sh;${VELTROW_WINE}")
