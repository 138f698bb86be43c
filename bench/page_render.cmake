# The evidence viewer's page picture against mutool; run by tools/bench/55_page_render.sh.
add_executable(bench_page_render
  ${CMAKE_SOURCE_DIR}/bench/page_render_bench.cpp
  ${CMAKE_SOURCE_DIR}/bench/pdf_bench_support.cpp)
target_link_libraries(bench_page_render PRIVATE ck_evidence ck_build_dev)
set_target_properties(bench_page_render PROPERTIES EXCLUDE_FROM_ALL ON)
