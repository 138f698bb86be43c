# Benchmarks (Google Benchmark); `make bench` runs them through tools/run_bench.sh.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_extraction ${CMAKE_SOURCE_DIR}/bench/extraction_bench.cpp)
  target_link_libraries(bench_extraction PRIVATE ck_extraction ck_build_dev benchmark::benchmark)
  set_target_properties(bench_extraction PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
