add_executable(bench_lookups ${CMAKE_SOURCE_DIR}/bench/lookups_bench.cpp)
target_link_libraries(bench_lookups PRIVATE ck_matching ck_libraries ck_test_support ck_build_dev
                                            PkgConfig::SQLITE)
set_target_properties(bench_lookups PROPERTIES EXCLUDE_FROM_ALL ON)
