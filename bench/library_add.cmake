# Adding typeset papers through the installed program against mutool; run by
# tools/bench/25_library_add.sh.
add_executable(bench_library_add ${CMAKE_SOURCE_DIR}/bench/library_add_bench.cpp
                                 ${CMAKE_SOURCE_DIR}/bench/pdf_bench_support.cpp
                                 ${CMAKE_SOURCE_DIR}/bench/program_support.cpp)
target_link_libraries(bench_library_add PRIVATE ck_intake ck_test_support ck_build_dev)
set_target_properties(bench_library_add PROPERTIES EXCLUDE_FROM_ALL ON)
