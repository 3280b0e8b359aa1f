# Writes the AppStream description from packaging/*.metainfo.xml.in, with the
# project's home page (BATCHTOOL_HOMEPAGE_URL) and the window's screenshot
# when a web address for it is given. Included by cmake/Packaging.cmake; also
# a script, so that a test can render the file with a screenshot:
#   cmake -DSCREENSHOT_URL=https://... -DHOMEPAGE_URL=https://... -DOUTPUT=file -DAPP_ID=id -DVERSION=x.y.z -P cmake/Metainfo.cmake
set(_batchtool_metainfo_template
    "${CMAKE_CURRENT_LIST_DIR}/../packaging/veltaris-batch-tool.metainfo.xml.in")

function(batchtool_write_metainfo screenshot_url output)
    if(NOT BATCHTOOL_HOMEPAGE_URL MATCHES "^https?://[^ <>&\"]+$")
        message(FATAL_ERROR "The home page's address must be an http(s):// address (got \"${BATCHTOOL_HOMEPAGE_URL}\")")
    endif()
    set(BATCHTOOL_METAINFO_SCREENSHOTS "")
    if(NOT screenshot_url STREQUAL "")
        if(NOT screenshot_url MATCHES "^https://[^ <>&\"]+$")
            message(FATAL_ERROR "The screenshot's address must be an https:// address (got \"${screenshot_url}\")")
        endif()
        string(CONCAT BATCHTOOL_METAINFO_SCREENSHOTS
            "  <screenshots>\n"
            "    <screenshot type=\"default\">\n"
            "      <caption>The main window</caption>\n"
            "      <image>${screenshot_url}</image>\n"
            "    </screenshot>\n"
            "  </screenshots>")
    endif()
    configure_file("${_batchtool_metainfo_template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set(BATCHTOOL_APP_ID "${APP_ID}")
    set(PROJECT_VERSION "${VERSION}")
    set(BATCHTOOL_HOMEPAGE_URL "${HOMEPAGE_URL}")
    batchtool_write_metainfo("${SCREENSHOT_URL}" "${OUTPUT}")
endif()
