# A long session of the real window: takes, conversions, playbacks and a batch
# against the stand-in, with the microphone feeder of the tests' support.
if(TARGET batchtool_stand_in AND TARGET batchtool_audio_fixtures)
    add_executable(bench_soak ${CMAKE_CURRENT_LIST_DIR}/soak_bench.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/resident_memory.h)
    target_link_libraries(bench_soak PRIVATE batchtool_policy batchtool_window
                          batchtool_stand_in batchtool_audio_fixtures Qt6::Test)
else()
    message(STATUS "bench_soak needs BATCHTOOL_BUILD_TESTS (stand-in, microphone feeder); not built")
endif()
