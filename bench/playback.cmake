# Playback memory and wall time, next to paplay. The tone files are made with
# sox through the test support, so this needs the tests' support targets.
if(TARGET batchtool_audio_fixtures)
    add_executable(bench_playback ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp)
    target_link_libraries(bench_playback PRIVATE batchtool_audio
                          batchtool_audio_fixtures)
else()
    message(STATUS "bench_playback needs BATCHTOOL_BUILD_TESTS (audio fixtures); not built")
endif()
