# The recording hotkey: XTEST press to the toggle on the UI thread, and the
# listener thread's CPU while unrelated keys arrive.
add_executable(bench_hotkey ${CMAKE_CURRENT_LIST_DIR}/hotkey_bench.cpp)
target_link_libraries(bench_hotkey PRIVATE batchtool_policy batchtool_window batchtool_hotkey
    PkgConfig::X11)
# The App's test-only reads (tests/probes), shared with the tests.
target_include_directories(bench_hotkey PRIVATE ${PROJECT_SOURCE_DIR}/tests)
