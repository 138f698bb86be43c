# Claim support calibration on texlive-publishers-doc: picks the support thresholds and prints
# precision and recall per level (docs/evidence.md). Run by hand; never part of the test suite.
add_executable(ck_support_calibration ${CMAKE_SOURCE_DIR}/tools/calibration/support_calibration.cpp)
target_link_libraries(ck_support_calibration PRIVATE ck_evidence ck_intake ck_build_dev)
target_compile_definitions(ck_support_calibration PRIVATE CK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(ck_support_calibration PROPERTIES EXCLUDE_FROM_ALL ON)
