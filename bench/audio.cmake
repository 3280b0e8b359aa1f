# Audio rewrite and CSV parsing against plain baselines. The test speech
# fixtures make the input audio, so this needs the tests' support targets.
if(TARGET batchtool_audio_fixtures)
    add_executable(bench_audio ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
    target_link_libraries(bench_audio PRIVATE batchtool_audio batchtool_common batchtool_audio_fixtures)
else()
    message(STATUS "bench_audio needs BATCHTOOL_BUILD_TESTS (speech fixtures); not built")
endif()
