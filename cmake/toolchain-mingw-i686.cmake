# 32-bit Windows with Debian's mingw-w64 compilers, posix thread model (std::thread, std::mutex).
# Programs link the C and C++ runtimes and winpthread statically: each is one .exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DUSKMERE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DUSKMERE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUSKMERE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DUSKMERE_MINGW_TRIPLE}-windres)

# The libraries scripts/build-windows-deps.sh built (it prints this folder), then Debian's
# mingw-w64 packages (zlib).
set(DUSKMERE_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of libcurl, OpenSSL and ISA-L")
set(CMAKE_FIND_ROOT_PATH ${DUSKMERE_WINDOWS_DEPS} /usr/${DUSKMERE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${DUSKMERE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 7 and later; Unicode entry points only.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
