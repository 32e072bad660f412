# The FTP upload figure: `bench_ftp_upload` against the test fixture's server.
find_program(PICTAVO_FIXTURE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_executable(bench_ftp_upload ${CMAKE_CURRENT_LIST_DIR}/bench_ftp_upload.cpp)
target_link_libraries(bench_ftp_upload PRIVATE pictavo_core pictavo_warnings)
target_compile_definitions(bench_ftp_upload PRIVATE
    PICTAVO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    PICTAVO_FIXTURE_PYTHON="${PICTAVO_FIXTURE_PYTHON}")
