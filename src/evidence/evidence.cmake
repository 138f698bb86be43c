# The evidence engine: passage index, claim sentences, support, metadata, coverage. Sources
# are listed one by one.
add_library(ck_evidence STATIC
  ${CMAKE_SOURCE_DIR}/src/evidence/coverage.cpp)
target_include_directories(ck_evidence PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ck_evidence PUBLIC ck_extraction ck_core PkgConfig::ICU)
