# Run by cpack (CPACK_PROJECT_CONFIG_FILE) when it makes the Debian package:
# adds the packages of the libraries the program opens at their first use to
# those that dpkg-shlibdeps finds in the binary. Each comes with the least
# version its package's shlibs entry names for that library (the version
# built against), as dpkg-shlibdeps gives for a library without symbols file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(_depends "")
foreach(_file IN LISTS CPACK_BATCHTOOL_ON_DEMAND_FILES)
    execute_process(COMMAND dpkg-query --search "${_file}"
                    OUTPUT_VARIABLE _owner RESULT_VARIABLE _rc ERROR_VARIABLE _error)
    if(NOT _rc EQUAL 0 OR NOT _owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
        message(FATAL_ERROR "No installed package holds ${_file}: ${_error}")
    endif()
    set(_package "${CMAKE_MATCH_1}")
    # libsndfile.so.1 -> "libsndfile 1", the key of its shlibs line.
    get_filename_component(_soname "${_file}" NAME)
    string(REGEX REPLACE "^(.+)\\.so\\.([0-9]+)$" "\\1 \\2" _key "${_soname}")
    execute_process(COMMAND dpkg-query --control-show "${_package}" shlibs
                    OUTPUT_VARIABLE _shlibs RESULT_VARIABLE _rc ERROR_QUIET)
    set(_dependency "${_package}")
    if(_rc EQUAL 0)
        string(REPLACE "\n" ";" _shlibs "${_shlibs}")
        foreach(_line IN LISTS _shlibs)
            if(_line MATCHES "^${_key} (.+)$")
                set(_dependency "${CMAKE_MATCH_1}")
                break()
            endif()
        endforeach()
    endif()
    list(APPEND _depends "${_dependency}")
endforeach()
list(JOIN _depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Opened at first use: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
