# The recording hotkey on a Wayland desktop (KWin and the desktop portal of
# the tests' own), next to the X route in the same run.
if(TARGET batchtool_wayland_session)
    add_executable(bench_hotkey_wayland ${CMAKE_CURRENT_LIST_DIR}/hotkey_wayland_bench.cpp)
    target_link_libraries(bench_hotkey_wayland PRIVATE batchtool_policy batchtool_window
        batchtool_hotkey batchtool_wayland_session PkgConfig::X11)
endif()
