# Every tests/<module>/<name>_test.cpp is its own executable and CTest test, linked to the
# library its module builds, so a module's tests build as soon as that module does.
find_package(GTest REQUIRED)

file(GLOB ck_support_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(ck_test_support STATIC ${ck_support_srcs})
target_include_directories(ck_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(ck_test_support PUBLIC ck_core GTest::gtest Threads::Threads)

set(CK_TEST_INSTALL_DIR ${CMAKE_BINARY_DIR}/test-install)
add_test(NAME install_for_tests
         COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${CK_TEST_INSTALL_DIR})
set_tests_properties(install_for_tests PROPERTIES FIXTURES_SETUP installed)

function(ck_test_library file out)
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(module ${dir} NAME)
  if(module STREQUAL "server")
    set(lib ck_window ck_server)
  else()
    set(lib ck_${module})
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE ck_test_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
foreach(src IN LISTS ck_test_srcs)
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(module ${dir} NAME)
  get_filename_component(name ${src} NAME_WE)
  set(target ${module}_${name})
  ck_test_library(${src} libs)
  add_executable(${target} ${src})
  target_link_libraries(${target} PRIVATE ${libs} ck_test_support ck_build_dev GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED installed
    TIMEOUT 600
    ENVIRONMENT "CK_TEST_INSTALL_DIR=${CK_TEST_INSTALL_DIR};CK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# Browser tests drive the installed program with headless Chromium.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/browser/run.sh)
  add_test(NAME browser_tests COMMAND bash ${CMAKE_SOURCE_DIR}/tests/browser/run.sh)
  set_tests_properties(browser_tests PROPERTIES FIXTURES_REQUIRED installed TIMEOUT 900
    ENVIRONMENT "CK_TEST_INSTALL_DIR=${CK_TEST_INSTALL_DIR};CK_SOURCE_DIR=${CMAKE_SOURCE_DIR};CK_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()

# The start-up tests hold every port of the program's range for a moment; programs started
# meanwhile by tests that do not retry would find none free.
foreach(t server_blackbox_startup_test server_window_smoke_test browser_tests)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK port_range)
  endif()
endforeach()

# Every include points down the layers; the check itself refuses planted upward includes.
add_test(NAME layer_check COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/check_layers_test.sh)
