# What `cmake --install` puts in place besides the program, the desktop entry
# and the icon (a manual page, the AppStream description that software centres
# read, the copyright and change log), and the Debian package that CPack makes
# of all of it (scripts/package.sh).

set(BATCHTOOL_PACKAGE_NAME "veltaris-batch-tool")
# The AppStream component ID: the developers' domain (veltaris.local) reversed.
# Software centres key reviews and updates on it, so it never changes.
set(BATCHTOOL_APP_ID "local.veltaris.BatchTool")
# Who distributes a package built for one service maintains it. The default
# is a placeholder in the reserved .invalid domain (a .local address is not a
# mail address a package may carry); scripts/package.sh takes DEBFULLNAME and
# DEBEMAIL, as Debian's own tools do.
set(BATCHTOOL_PLACEHOLDER_MAINTAINER "Veltaris developer <dev@veltaris.invalid>")
set(BATCHTOOL_PACKAGE_MAINTAINER "${BATCHTOOL_PLACEHOLDER_MAINTAINER}" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
if(NOT BATCHTOOL_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "BATCHTOOL_PACKAGE_MAINTAINER must read \"Name <address>\" (got \"${BATCHTOOL_PACKAGE_MAINTAINER}\")")
endif()
# The project's home page, which software centres link to (AppStream 1.0
# requires one) and the package names. The default is a placeholder in the
# reserved .invalid domain, like the maintainer's; scripts/package.sh warns.
set(BATCHTOOL_PLACEHOLDER_HOMEPAGE "https://veltaris.invalid/batch-tool")
set(BATCHTOOL_HOMEPAGE_URL "${BATCHTOOL_PLACEHOLDER_HOMEPAGE}" CACHE STRING
    "Web address of the program's home page, for the package and software centres")
set(BATCHTOOL_SCREENSHOT_URL "" CACHE STRING
    "Web address (https) of the published docs/window.png, shown by software centres (empty: no screenshot)")

set(_pkg_out "${CMAKE_BINARY_DIR}/packaging")
set(_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${BATCHTOOL_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${_pkg_out}")

# AppStream description. Screenshots must be web addresses, so the window's
# picture appears only once it is published somewhere.
include(cmake/Metainfo.cmake)
batchtool_write_metainfo("${BATCHTOOL_SCREENSHOT_URL}"
                         "${_pkg_out}/${BATCHTOOL_APP_ID}.metainfo.xml")
install(FILES "${_pkg_out}/${BATCHTOOL_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Copyright file, with the licence of the voice activity detector's sources
# taken from the fetched package itself (cmake/WebRtcVad.cmake unpacks it).
# Its first line names the copyright holders; the licence text follows.
file(STRINGS "${_vad_src}/LICENSE" _vad_licence_lines)
set(WEBRTC_VAD_COPYRIGHT "")
set(WEBRTC_VAD_LICENSE "")
foreach(_line IN LISTS _vad_licence_lines)
    if(WEBRTC_VAD_COPYRIGHT STREQUAL "")
        if(_line MATCHES "^Copyright \\(c\\) (.+)\\. All rights reserved\\.$")
            set(WEBRTC_VAD_COPYRIGHT "${CMAKE_MATCH_1}")
        endif()
        continue()
    endif()
    if(WEBRTC_VAD_LICENSE STREQUAL "" AND _line STREQUAL "")
        continue()
    endif()
    if(_line MATCHES "^[ \t]*$")
        string(APPEND WEBRTC_VAD_LICENSE " .\n")
    else()
        string(APPEND WEBRTC_VAD_LICENSE " ${_line}\n")
    endif()
endforeach()
if(WEBRTC_VAD_COPYRIGHT STREQUAL "" OR NOT WEBRTC_VAD_LICENSE MATCHES "Redistribution")
    message(FATAL_ERROR "${_vad_src}/LICENSE has no copyright line and licence text where expected")
endif()
string(REGEX REPLACE "\n$" "" WEBRTC_VAD_LICENSE "${WEBRTC_VAD_LICENSE}")
configure_file(packaging/copyright.in "${_pkg_out}/copyright" @ONLY)
configure_file(packaging/changelog.in "${_pkg_out}/changelog" @ONLY)

# The manual page and the change log go compressed, without a time stamp in
# the gzip header, so that the same sources give the same package.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_compressed "")
foreach(_pair "${CMAKE_CURRENT_SOURCE_DIR}/packaging/BatchGen.1|BatchGen.1.gz"
              "${_pkg_out}/changelog|changelog.gz")
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _in)
    list(GET _pair 1 _out)
    add_custom_command(OUTPUT "${_pkg_out}/${_out}"
        COMMAND "${GZIP_EXECUTABLE}" -9nc "${_in}" > "${_pkg_out}/${_out}"
        DEPENDS "${_in}" VERBATIM)
    list(APPEND _compressed "${_pkg_out}/${_out}")
endforeach()
add_custom_target(batchtool_package_docs ALL DEPENDS ${_compressed})

install(FILES "${_pkg_out}/BatchGen.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${_pkg_out}/copyright" "${_pkg_out}/changelog.gz" DESTINATION ${_doc_dir})

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${BATCHTOOL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Veltaris")
set(CPACK_PACKAGE_CONTACT "${BATCHTOOL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BATCHTOOL_HOMEPAGE_URL}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn texts, CSV batches and recordings into voice files")
set(CPACK_PACKAGE_DESCRIPTION
"Veltaris' Batch Tool V2.0 makes voice recordings with a cloud voice service:
pick a voice and a model from the service's own lists, then turn a typed text,
or every row of a CSV file, into WAV files, or speak into the microphone
(started by a button or a global hotkey) to have the take converted into the
chosen voice, saved and played. The last hundred results can be played or
made again, and the files of a folder renamed between the two naming columns
of a CSV file. The API key is kept in the desktop's credential store.

This build talks to the voice service whose address was set when it was built.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories made by the staging install get 0755 whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The credential store is a D-Bus service of the desktop session; KWallet and
# KeePassXC serve it too. The ALSA plugins carry PortAudio to a PulseAudio
# server; on PipeWire its own ALSA plugin does.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | org.freedesktop.secrets, libasound2-plugins | pipewire-alsa")

include(CPack)

# Builds the package from this build tree, checks it with lintian, installs it
# into the machine, starts the installed program from its menu entry and
# removes it again. It needs the X server of scripts/with-test-services.sh,
# and root for dpkg; a build with sanitizers makes no package to ship.
if(BATCHTOOL_BUILD_TESTS AND NOT BATCHTOOL_SANITIZE)
    add_test(NAME package_test
             COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/package_test.sh"
                     "${CMAKE_BINARY_DIR}")
    # Up to 10 minutes' wait for the machine's one package lock (another
    # checkout's package test), which the script ends by name, then its own
    # run of a few minutes.
    set_tests_properties(package_test PROPERTIES TIMEOUT 1200 SKIP_RETURN_CODE 77 LABELS packaging)
endif()
