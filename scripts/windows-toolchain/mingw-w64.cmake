# CMake toolchain for 64-bit Windows with Debian's MinGW-w64 (posix threads),
# kept at the top of the Windows prefix that scripts/windows-toolchain.sh makes:
# the libraries built there and anything built against them use it. The
# prefix is the folder this file is in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour: std::thread, std::mutex and the rest need winpthreads.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

get_filename_component(WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH "${WINDOWS_PREFIX}" /usr/${MINGW_TRIPLE})
list(APPEND CMAKE_PREFIX_PATH "${WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's own files, never the build machine's.
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkgconf CACHE FILEPATH "pkg-config for the Windows prefix")
set(ENV{PKG_CONFIG_LIBDIR} "${WINDOWS_PREFIX}/lib/pkgconfig:${WINDOWS_PREFIX}/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Qt's moc, uic and rcc come from the build machine's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "Qt host tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt host tools' CMake files")
