# Passage index against PDF text extraction, and claim search; run by tools/bench/60_passages.sh.
if(benchmark_FOUND)
  add_executable(bench_passage_index ${CMAKE_SOURCE_DIR}/bench/passage_index_bench.cpp)
  target_link_libraries(bench_passage_index PRIVATE ck_evidence ck_intake ck_build_dev
                                                    benchmark::benchmark)
  set_target_properties(bench_passage_index PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
