# A whole library of typeset papers added in batches through the installed program; run by
# tools/bench/80_big_library.sh.
add_executable(bench_big_library ${CMAKE_SOURCE_DIR}/bench/big_library_bench.cpp
                                 ${CMAKE_SOURCE_DIR}/bench/pdf_bench_support.cpp
                                 ${CMAKE_SOURCE_DIR}/bench/program_support.cpp)
target_link_libraries(bench_big_library PRIVATE ck_intake ck_test_support ck_build_dev)
set_target_properties(bench_big_library PROPERTIES EXCLUDE_FROM_ALL ON)
