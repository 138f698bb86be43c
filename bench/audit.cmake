# An audit end to end through the installed program (tools/bench/40_audit.sh), also the
# background load of the HTTP benchmark (tools/bench/50_http.sh, --serve).
add_executable(bench_audit ${CMAKE_SOURCE_DIR}/bench/audit_bench.cpp
                           ${CMAKE_SOURCE_DIR}/bench/program_support.cpp)
target_link_libraries(bench_audit PRIVATE ck_test_support ck_core PkgConfig::SQLITE)
set_target_properties(bench_audit PROPERTIES EXCLUDE_FROM_ALL ON)
