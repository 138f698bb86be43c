# Extraction timed over HTTP through the installed program (tools/bench/10_extraction.sh).
add_executable(bench_extraction_http ${CMAKE_SOURCE_DIR}/bench/extraction_http_bench.cpp)
target_link_libraries(bench_extraction_http PRIVATE ck_test_support ck_core)
set_target_properties(bench_extraction_http PROPERTIES EXCLUDE_FROM_ALL ON)
