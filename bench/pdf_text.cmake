# PDF text reader against mutool and pdftotext; run by tools/bench/20_pdf_text.sh.
# The generated PDF comes from the tests' fixture writer, compiled in directly (no GoogleTest).
add_executable(bench_pdf_text
  ${CMAKE_SOURCE_DIR}/bench/pdf_text_bench.cpp
  ${CMAKE_SOURCE_DIR}/bench/pdf_bench_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/pdf_fixtures.cpp)
target_include_directories(bench_pdf_text PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_pdf_text PRIVATE ck_intake ck_build_dev)
set_target_properties(bench_pdf_text PROPERTIES EXCLUDE_FROM_ALL ON)
