# libFuzzer targets (fuzz_<name> from fuzz/<name>_fuzzer.cpp), built when CK_FUZZ is on with
# clang; tools/run_fuzz.sh configures, builds and runs them. `fuzzers` builds them all.
function(ck_fuzzer name)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzzer.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN} ck_build_dev)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  list(APPEND ck_fuzzers fuzz_${name})
  set(ck_fuzzers ${ck_fuzzers} PARENT_SCOPE)
endfunction()

set(ck_fuzzers)
ck_fuzzer(base64 ck_core)
ck_fuzzer(citations ck_extraction)
ck_fuzzer(reference_entry ck_extraction)
ck_fuzzer(docx_text ck_intake)
ck_fuzzer(pdf_text ck_intake)
ck_fuzzer(post_routes ck_server)
target_sources(fuzz_post_routes PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/pdf_fixtures.cpp)
add_custom_target(fuzzers DEPENDS ${ck_fuzzers})

# Writes the binary seeds (PDF, DOCX and upload bodies) from the test fixtures' builders.
add_executable(fuzz_make_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_seeds.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/pdf_fixtures.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/docx_fixtures.cpp)
target_include_directories(fuzz_make_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(fuzz_make_seeds PRIVATE ck_core PkgConfig::LIBZIP)
