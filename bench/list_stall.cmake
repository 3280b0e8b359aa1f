# The window's event loop while the voice and model lists are fetched from a
# service slow to accept, against the HTTPS stand-in (a test support target).
if(TARGET batchtool_stand_in)
    add_executable(bench_list_stall ${CMAKE_CURRENT_LIST_DIR}/list_stall_bench.cpp)
    target_link_libraries(bench_list_stall PRIVATE batchtool_policy batchtool_window
                          batchtool_stand_in)
else()
    message(STATUS "bench_list_stall needs BATCHTOOL_BUILD_TESTS (the stand-in service); not built")
endif()
