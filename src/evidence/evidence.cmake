# The evidence engine: passage index, claim support, paper metadata from PDFs, coverage.
add_library(ck_evidence STATIC
  ${CMAKE_SOURCE_DIR}/src/evidence/pdf_metadata.cpp
  ${CMAKE_SOURCE_DIR}/src/evidence/pdf_metadata_rules.cpp)
target_include_directories(ck_evidence PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ck_evidence PUBLIC ck_core ck_mupdf)
