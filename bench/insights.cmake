# Insights of 60 citations against a 1,000-entry library; run by tools/bench/70_insights.sh.
add_executable(bench_insights ${CMAKE_SOURCE_DIR}/bench/insights_bench.cpp)
target_link_libraries(bench_insights PRIVATE ck_audit ck_build_dev)
set_target_properties(bench_insights PROPERTIES EXCLUDE_FROM_ALL ON)
