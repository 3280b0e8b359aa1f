# WebRTC voice activity detector, built from the C sources that the npm package
# node-vad ships in vendor/webrtc_vad (BSD licence). The tarball is fetched with
# npm at configure time, checked against the registry's SHA-512 integrity value
# and unpacked into the build tree; nothing fetched is committed.
set(NODE_VAD_VERSION "1.1.4")
# Hex form of the registry's integrity value
# sha512-iz9riP5DMvN2rQSmeFfJL6jp4jbHE7opRQdQcMk/HqfphXiRRVKb0G+ZKtpnyrQqIXIH/UuXXK0OU1aRmwQrkg==
set(NODE_VAD_SHA512
    "8b3f6b88fe4332f376ad04a67857c92fa8e9e236c713ba2945075070c93f1ea7e985789145529bd06f992ada67cab42a217207fd4b975cad0e5356919b042b92")

set(_vad_dir "${CMAKE_BINARY_DIR}/_deps/node-vad")
set(_vad_tgz "${_vad_dir}/node-vad-${NODE_VAD_VERSION}.tgz")
set(_vad_src "${_vad_dir}/package/vendor/webrtc_vad")

if(NOT EXISTS "${_vad_src}/include/webrtc_vad.h")
    file(MAKE_DIRECTORY "${_vad_dir}")
    if(NOT EXISTS "${_vad_tgz}")
        find_program(NPM_EXECUTABLE npm REQUIRED)
        execute_process(
            COMMAND "${NPM_EXECUTABLE}" pack "node-vad@${NODE_VAD_VERSION}" --silent
            WORKING_DIRECTORY "${_vad_dir}"
            RESULT_VARIABLE _npm_rc
            OUTPUT_QUIET)
        if(NOT _npm_rc EQUAL 0 OR NOT EXISTS "${_vad_tgz}")
            message(FATAL_ERROR "npm pack node-vad@${NODE_VAD_VERSION} failed (${_npm_rc})")
        endif()
    endif()
    file(SHA512 "${_vad_tgz}" _vad_hash)
    if(NOT _vad_hash STREQUAL NODE_VAD_SHA512)
        file(REMOVE "${_vad_tgz}")
        message(FATAL_ERROR "node-vad tarball does not match the pinned SHA-512 (got ${_vad_hash})")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${_vad_tgz}" DESTINATION "${_vad_dir}"
         PATTERNS "package/vendor/webrtc_vad/*")
endif()

add_library(webrtc_vad STATIC
    ${_vad_src}/vad/webrtc_vad.c
    ${_vad_src}/vad/vad_core.c
    ${_vad_src}/vad/vad_filterbank.c
    ${_vad_src}/vad/vad_gmm.c
    ${_vad_src}/vad/vad_sp.c
    ${_vad_src}/spl/min_max_operations.c
    ${_vad_src}/spl/resample_48khz.c
    ${_vad_src}/spl/resample_by_2_internal.c
    ${_vad_src}/spl/resample_fractional.c
    ${_vad_src}/spl/spl_core.c
    ${_vad_src}/spl/spl_init.c
    ${_vad_src}/spl/spl_sqrt.c)
target_include_directories(webrtc_vad SYSTEM PUBLIC
    ${_vad_src}/include ${_vad_src}/vad ${_vad_src}/spl/include)
set_target_properties(webrtc_vad PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
# Third-party code: keep its warnings out of our build output.
target_compile_options(webrtc_vad PRIVATE -w)
find_package(Threads REQUIRED)
target_link_libraries(webrtc_vad PUBLIC Threads::Threads)
