# The window thread's wait in a take's start and stop while playbacks run. The
# microphone feeder and the tone come from the tests' support targets.
if(TARGET batchtool_audio_fixtures)
    add_executable(bench_stall ${CMAKE_CURRENT_LIST_DIR}/stall_bench.cpp)
    target_link_libraries(bench_stall PRIVATE batchtool_audio batchtool_recording
                          batchtool_audio_fixtures)
else()
    message(STATUS "bench_stall needs BATCHTOOL_BUILD_TESTS (audio fixtures); not built")
endif()
