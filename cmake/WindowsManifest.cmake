# Embeds packaging/windows/program.manifest (the UTF-8 code page, Windows 10
# and 11, per-monitor DPI) into a Windows program through a resource script.
set(_batchtool_manifest_rc "${CMAKE_BINARY_DIR}/program_manifest.rc")
file(WRITE "${_batchtool_manifest_rc}.in"
    "// 1: the process's manifest; 24: RT_MANIFEST\n1 24 \"${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest\"\n")
configure_file("${_batchtool_manifest_rc}.in" "${_batchtool_manifest_rc}" COPYONLY)

function(batchtool_windows_manifest target)
    if(BATCHTOOL_PLATFORM STREQUAL "windows")
        target_sources(${target} PRIVATE "${_batchtool_manifest_rc}")
        set_property(SOURCE "${_batchtool_manifest_rc}" APPEND PROPERTY OBJECT_DEPENDS
                     "${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest")
    endif()
endfunction()
