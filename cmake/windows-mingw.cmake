# CMake toolchain file for building the program for 64-bit Windows, inside the
# root that scripts/windows-toolchain.sh makes and keeps, e.g.
#   scripts/windows-toolchain.sh cmake -S . -B build-windows -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake
# The compilers (Debian's MinGW-w64, posix threads), the search paths and Qt's
# host tools come from the toolchain file the Windows prefix keeps at its top;
# the prefix holds Qt, libcurl, libsndfile, PortAudio, ICU, GoogleTest and
# nlohmann-json built for Windows, and their DLLs in its bin folder (with
# MinGW's runtime DLLs), which is also the folder WINEPATH needs.
set(BATCHTOOL_WINDOWS_PREFIX /opt/windows CACHE PATH "The Windows toolchain's prefix")
# try_compile() projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BATCHTOOL_WINDOWS_PREFIX)

if(NOT EXISTS "${BATCHTOOL_WINDOWS_PREFIX}/toolchain.cmake")
    message(FATAL_ERROR
        "No Windows toolchain at ${BATCHTOOL_WINDOWS_PREFIX}: configure inside "
        "scripts/windows-toolchain.sh, which makes it the first time.")
endif()
include("${BATCHTOOL_WINDOWS_PREFIX}/toolchain.cmake")
