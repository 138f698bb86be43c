# Benchmarks (Google Benchmark and plain timing programs); `make bench` runs them through
# tools/run_bench.sh. Each benchmark adds its targets in a bench/<name>.cmake of its own.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_extraction ${CMAKE_SOURCE_DIR}/bench/extraction_bench.cpp)
  target_link_libraries(bench_extraction PRIVATE ck_extraction ck_build_dev benchmark::benchmark)
  set_target_properties(bench_extraction PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

file(GLOB ck_bench_parts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cmake)
list(REMOVE_ITEM ck_bench_parts ${CMAKE_SOURCE_DIR}/bench/bench.cmake)
list(SORT ck_bench_parts)
foreach(part IN LISTS ck_bench_parts)
  include(${part})
endforeach()
