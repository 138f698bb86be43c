# Accuracy of the PDF metadata reader against hand-checked papers of texlive-publishers-doc
# (tools/calibration/metadata_truth.tsv). A measurement, run by hand; never part of the tests.
add_executable(ck_metadata_accuracy ${CMAKE_SOURCE_DIR}/tools/calibration/metadata_accuracy.cpp)
target_link_libraries(ck_metadata_accuracy PRIVATE ck_evidence)
target_compile_definitions(ck_metadata_accuracy PRIVATE CK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(ck_metadata_accuracy PROPERTIES EXCLUDE_FROM_ALL ON)
