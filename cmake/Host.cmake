# The native build: platform-free code under the sanitizers, its unit tests, and the
# parsers' fuzz targets (their corpora replay as ordinary tests), and the publisher's
# tool (tools/publish).
add_subdirectory(tools/publish)

if(PLUVO_LIBFUZZER)
  # The differential certificate target reads the same bytes with OpenSSL.
  find_package(OpenSSL REQUIRED)
  file(GLOB PLUVO_FUZZ_TARGETS CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
  foreach(fuzz_source IN LISTS PLUVO_FUZZ_TARGETS)
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    add_executable(${fuzz_name} ${fuzz_source})
    target_link_libraries(${fuzz_name} PRIVATE pluvo_diag pluvo_core)
    target_include_directories(${fuzz_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    if(fuzz_name STREQUAL "release_description_fuzz")
      target_link_libraries(${fuzz_name} PRIVATE pluvo_publish_description)
    endif()
    if(fuzz_name STREQUAL "lint_prediction_fuzz")
      target_link_libraries(${fuzz_name} PRIVATE pluvo_publish_tree)
    endif()
    if(fuzz_name STREQUAL "forecast_fleet_fuzz")
      target_link_libraries(${fuzz_name} PRIVATE pluvo_publish_forecast)
    endif()
    if(fuzz_name STREQUAL "certificate_openssl_diff_fuzz")
      target_link_libraries(${fuzz_name} PRIVATE OpenSSL::Crypto)
    endif()
    target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
  # The libraries the targets reach, the companion's included, are instrumented too.
  foreach(layer_lib IN LISTS PLUVO_CORE_LIBS)
    target_compile_options(${layer_lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endforeach()
  target_compile_options(pluvo_diag PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  return()
endif()

include(${CMAKE_SOURCE_DIR}/bench/Host.cmake)

find_package(GTest REQUIRED)
include(GoogleTest)
# OpenSSL is the tests' independent oracle for digests (the program computes its own).
find_package(OpenSSL REQUIRED)

file(GLOB PLUVO_HOST_TESTS CONFIGURE_DEPENDS tests/host/*_test.cpp)
add_executable(host_tests ${PLUVO_HOST_TESTS})
target_link_libraries(host_tests PRIVATE pluvo_publish_forecast pluvo_publish_description pluvo_diag pluvo_core
                      GTest::gtest GTest::gtest_main OpenSSL::Crypto)
target_include_directories(host_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(host_tests PRIVATE PLUVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(host_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-XmlScanTime.*")
# Scans that must stay linear in every build: a regression shows as a timeout, not as a
# slow run (they take about a second under the sanitizers).
add_test(NAME XmlScanTime COMMAND host_tests --gtest_filter=XmlScanTime.*)
set_tests_properties(XmlScanTime PROPERTIES TIMEOUT 10)

# Every C++ file follows the project's .clang-format (scripts/format.sh applies it).
add_test(NAME format_check COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-format.sh)

# The administrative templates as a conforming XML parser reads them (their content is
# held to the service's values by host_tests' PolicyTemplates).
add_test(NAME build.policy_templates_xml
         COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/build/policy_templates_xml.py ${CMAKE_SOURCE_DIR}/resources/policy)

# A folder's code sees the headers of its own layer and the ones below, never above.
add_test(NAME layer_includes
         COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DBUILD=${CMAKE_BINARY_DIR}
                 -P ${CMAKE_SOURCE_DIR}/tests/build/layer_includes.cmake)

file(GLOB PLUVO_FUZZ_TARGETS CONFIGURE_DEPENDS fuzz/*_fuzz.cpp)
foreach(fuzz_source IN LISTS PLUVO_FUZZ_TARGETS)
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name}_replay ${fuzz_source} fuzz/replay_main.cpp)
  target_link_libraries(${fuzz_name}_replay PRIVATE pluvo_diag pluvo_core)
  target_include_directories(${fuzz_name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(fuzz_name STREQUAL "release_description_fuzz")
    target_link_libraries(${fuzz_name}_replay PRIVATE pluvo_publish_description)
  endif()
  if(fuzz_name STREQUAL "lint_prediction_fuzz")
    target_link_libraries(${fuzz_name}_replay PRIVATE pluvo_publish_tree)
  endif()
  if(fuzz_name STREQUAL "forecast_fleet_fuzz")
    target_link_libraries(${fuzz_name}_replay PRIVATE pluvo_publish_forecast)
  endif()
  if(fuzz_name STREQUAL "certificate_openssl_diff_fuzz")
    target_link_libraries(${fuzz_name}_replay PRIVATE OpenSSL::Crypto)
  endif()
  add_test(NAME fuzz_replay.${fuzz_name}
           COMMAND ${fuzz_name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${fuzz_name})
endforeach()
