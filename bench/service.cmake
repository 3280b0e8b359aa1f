# Voice-list fetches on one reused connection against fresh curl processes,
# both against the local HTTPS stand-in (a test support target).
if(TARGET batchtool_stand_in)
    add_executable(bench_service ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp)
    target_link_libraries(bench_service PRIVATE batchtool_policy batchtool_service batchtool_stand_in)
else()
    message(STATUS "bench_service needs BATCHTOOL_BUILD_TESTS (the stand-in service); not built")
endif()
