# The evidence engine: passage index, claim sentences, support. Sources are listed one by one.
add_library(ck_evidence STATIC
  ${CMAKE_SOURCE_DIR}/src/evidence/claims.cpp
  ${CMAKE_SOURCE_DIR}/src/evidence/conflicts.cpp
  ${CMAKE_SOURCE_DIR}/src/evidence/passage_index.cpp
  ${CMAKE_SOURCE_DIR}/src/evidence/passages.cpp
  ${CMAKE_SOURCE_DIR}/src/evidence/support.cpp
  ${CMAKE_SOURCE_DIR}/src/evidence/text_fold.cpp)
target_include_directories(ck_evidence PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ck_evidence PUBLIC ck_core PkgConfig::ICU PkgConfig::SQLITE stemmer)
