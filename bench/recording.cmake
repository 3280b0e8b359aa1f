# The capture callback's work over an hour of speech. The test speech fixtures
# make the input, so this needs the tests' support targets.
if(TARGET batchtool_audio_fixtures)
    add_executable(bench_recording ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp)
    target_link_libraries(bench_recording PRIVATE
        batchtool_recording batchtool_audio_fixtures PkgConfig::SNDFILE)
else()
    message(STATUS "bench_recording needs BATCHTOOL_BUILD_TESTS (speech fixtures); not built")
endif()
