# Files per second delivered to a local folder, beside cp.
add_executable(bench_local_delivery ${CMAKE_CURRENT_LIST_DIR}/bench_local_delivery.cpp)
target_link_libraries(bench_local_delivery PRIVATE pictavo_core pictavo_warnings)
