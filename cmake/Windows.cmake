# The 32-bit Windows build: the executable, its Windows test programs, and the ctest
# entries that run those programs under Wine, each in a throwaway prefix of its own.
add_compile_definitions(UNICODE _UNICODE)
set(PLUVO_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
# The program imports only kernel32, advapi32 and the C runtime; every other system
# library it loads itself from the system folder on first use (platform/system_calls.h),
# so the program is not linked with them and a direct call fails to link. The programs
# beside it (tests, benchmarks) may import them.
set(PLUVO_SYSTEM_LIBS advapi32 uuid)
set(PLUVO_LOADED_LIBS winhttp shell32 user32 ole32 oleaut32)

# The Windows modules and the ports' adapters, on top of the platform-free core. The
# built-in certificate authority is data of the Windows program only.
target_sources(pluvo_security_win PRIVATE ${CMAKE_BINARY_DIR}/generated/trusted_ca_data.cpp)
target_link_libraries(pluvo_platform_win PUBLIC ${PLUVO_SYSTEM_LIBS})
add_library(pluvo_win INTERFACE)
target_link_libraries(pluvo_win INTERFACE ${PLUVO_WIN_LIBS} pluvo_core)

# The message tables of the service's events, one binary per language, compiled by
# windmc (binutils) from UTF-8 text into UTF-16 tables; event_messages.rc names them.
set(PLUVO_EVENT_MESSAGES_DIR ${CMAKE_BINARY_DIR}/generated/event_messages)
set(PLUVO_EVENT_MESSAGE_TABLES)
foreach(language IN ITEMS cs de en_US es fr it ja ko nl pl pt_BR ru sv tr zh_CN zh_TW)
  list(APPEND PLUVO_EVENT_MESSAGE_TABLES ${PLUVO_EVENT_MESSAGES_DIR}/MSG_${language}.bin)
endforeach()
find_program(PLUVO_WINDMC NAMES i686-w64-mingw32-windmc REQUIRED)
add_custom_command(OUTPUT ${PLUVO_EVENT_MESSAGE_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PLUVO_EVENT_MESSAGES_DIR}
  COMMAND ${PLUVO_WINDMC} -C 65001 -U -h ${PLUVO_EVENT_MESSAGES_DIR} -r ${PLUVO_EVENT_MESSAGES_DIR}
          ${CMAKE_SOURCE_DIR}/resources/event_messages.mc
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/event_messages.mc
  COMMENT "Compiling the event message tables")
add_custom_target(pluvo_event_messages DEPENDS ${PLUVO_EVENT_MESSAGE_TABLES})

set(PLUVO_RESOURCES
  ${CMAKE_SOURCE_DIR}/resources/strings.rc
  ${CMAKE_SOURCE_DIR}/resources/version.rc
  ${CMAKE_SOURCE_DIR}/resources/manifest.rc
  ${CMAKE_SOURCE_DIR}/resources/event_messages.rc)
set_source_files_properties(${PLUVO_RESOURCES} PROPERTIES
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/PluvoPlayerUpdateService.manifest")
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/event_messages.rc PROPERTIES
  OBJECT_DEPENDS "${PLUVO_EVENT_MESSAGE_TABLES}")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001 -I${CMAKE_BINARY_DIR}/generated -I${PLUVO_EVENT_MESSAGES_DIR} -I${CMAKE_SOURCE_DIR}/resources")
enable_language(RC)

add_executable(PluvoPlayerUpdateService app/main_win.cpp ${PLUVO_RESOURCES})
target_link_libraries(PluvoPlayerUpdateService PRIVATE pluvo_win)
target_link_options(PluvoPlayerUpdateService PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

# The same service built as with PLUVO_MANIFEST=required, for the Windows test of that
# choice (tests/win/manifest_e2e_test.cpp) so that one build folder tests both: every
# object is the program's but the settings' file, compiled again against a
# build_config.h that requires the manifest (ahead of the generated one; only that file
# reads the value). Its object defines every symbol of the settings' archive member, so
# the linker never takes that member. Not installed or packaged.
set(PLUVO_REQUIRED_CONFIG_DIR ${CMAKE_BINARY_DIR}/generated-manifest-required)
set(PLUVO_MANIFEST_REQUIRED_OF_BUILD ${PLUVO_MANIFEST_REQUIRED})
set(PLUVO_MANIFEST_REQUIRED 1)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${PLUVO_REQUIRED_CONFIG_DIR}/build_config.h @ONLY)
set(PLUVO_MANIFEST_REQUIRED ${PLUVO_MANIFEST_REQUIRED_OF_BUILD})
add_library(pluvo_settings_manifest_required OBJECT config/service_settings.cpp)
target_include_directories(pluvo_settings_manifest_required PRIVATE ${PLUVO_REQUIRED_CONFIG_DIR}
                           ${CMAKE_BINARY_DIR}/layers/config)
add_executable(PluvoPlayerUpdateService-required EXCLUDE_FROM_ALL app/main_win.cpp
               $<TARGET_OBJECTS:pluvo_settings_manifest_required> ${PLUVO_RESOURCES})
target_link_libraries(PluvoPlayerUpdateService-required PRIVATE pluvo_win)
target_link_options(PluvoPlayerUpdateService-required PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

add_executable(PluvoUpdateDiag ${PLUVO_DIAG_WIN} resources/version.rc)
target_link_libraries(PluvoUpdateDiag PRIVATE pluvo_diag pluvo_win)
target_link_options(PluvoUpdateDiag PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

# GoogleTest built from Debian's sources with the same cross compiler.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB PLUVO_WIN_TEST_SUPPORT CONFIGURE_DEPENDS tests/win/support/*.cpp)
add_library(pluvo_win_test_support STATIC ${PLUVO_WIN_TEST_SUPPORT})
target_link_libraries(pluvo_win_test_support PUBLIC pluvo_win gtest ${PLUVO_LOADED_LIBS})
target_include_directories(pluvo_win_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/win ${CMAKE_SOURCE_DIR}/tests)

# Adds the trusted CA to the local-machine Root store of the prefix the suite runs in.
add_executable(trust_ca tests/win/tools/trust_ca.cpp)
target_link_libraries(trust_ca PRIVATE crypt32)
target_link_options(trust_ca PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

# The soak's sampler (scripts/soak.sh): starts the service and reports its process's
# handle count and private bytes just before it stops.
add_executable(soak_probe tests/win/tools/soak_probe.cpp)
target_include_directories(soak_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(soak_probe PRIVATE advapi32 psapi)
target_link_options(soak_probe PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

# The prefixes trust the TLS authority of the tests' HTTPS servers, never the package
# authority: that one is built into the program and signs packages only.
include(${CMAKE_SOURCE_DIR}/cmake/TlsTestCa.cmake)
set(PLUVO_WINE_WORK ${CMAKE_BINARY_DIR}/wine)
add_test(NAME wine_prefix_template
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh ${PLUVO_WINE_WORK}/template
          $<TARGET_FILE:trust_ca> ${PLUVO_TLS_CA_DER})
set_tests_properties(wine_prefix_template PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# The installer the test packages carry, and the certificates and packages made with it
# once per test run under the build's CA (certificates expire, so none is kept).
add_executable(test_installer tests/win/tools/test_installer.cpp)
target_link_options(test_installer PRIVATE -municode ${PLUVO_STATIC_RUNTIME})
# The same installer with a version resource, for the tests of installers older, equal
# to and newer than the installed player (11.2.202.228 in those tests), and one of the
# generation before (10), for the tests of a fleet pinned or rolled back to it; the one
# above carries none.
set(PLUVO_VERSIONED_INSTALLERS)
foreach(variant IN ITEMS "older;11,2,202,100" "equal;11,2,202,228" "newer;11,3,0,1" "generation10;10,3,183,90")
  list(GET variant 0 variant_name)
  list(GET variant 1 variant_version)
  add_executable(test_installer_${variant_name} tests/win/tools/test_installer.cpp
                 tests/win/tools/test_installer_version.rc)
  target_compile_definitions(test_installer_${variant_name} PRIVATE "TEST_INSTALLER_VERSION=${variant_version}")
  target_link_options(test_installer_${variant_name} PRIVATE -municode ${PLUVO_STATIC_RUNTIME})
  list(APPEND PLUVO_VERSIONED_INSTALLERS --versioned-installer ${variant_name}=$<TARGET_FILE:test_installer_${variant_name}>)
endforeach()
set(PLUVO_TEST_PKI ${CMAKE_BINARY_DIR}/test-pki)
add_test(NAME test_pki
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/pki/make_test_pki.py --ca-dir ${PLUVO_CA_DIR}
          --tls-ca-dir ${PLUVO_TLS_CA_DIR} --out ${PLUVO_TEST_PKI} --installer $<TARGET_FILE:test_installer>
          ${PLUVO_VERSIONED_INSTALLERS})
set_tests_properties(test_pki PROPERTIES FIXTURES_SETUP test_pki TIMEOUT 300)
set(PLUVO_PKI_TESTS signature_verifier_test installer_launch_test large_package_test update_cycle_e2e_test
    cycle_environment_test
    published_release_test diag_test rollout_e2e_test forecast_replay_test manifest_e2e_test group_policy_e2e_test)

# A release made with the publisher's tool (a host program, built in its host build
# folder, made with the host preset when missing) from the test installer, for the tests
# that run the service against it.
set(PLUVO_PUBLISH_TOOL ${CMAKE_SOURCE_DIR}/build/host/tools/publish/pluvo-publish CACHE FILEPATH
    "pluvo-publish of a host build folder (BUILD/tools/publish/pluvo-publish), for the Windows tests' releases")
set(PLUVO_PUBLISHED_RELEASE ${CMAKE_BINARY_DIR}/published-release)
add_test(NAME published_release
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/publish/make_release_tree.py --source-dir ${CMAKE_SOURCE_DIR}
          --tool ${PLUVO_PUBLISH_TOOL} --pki ${PLUVO_TEST_PKI} --ca ${PLUVO_CA_DIR}/ca.pem
          --out ${PLUVO_PUBLISHED_RELEASE})
set_tests_properties(published_release PROPERTIES FIXTURES_SETUP published_release FIXTURES_REQUIRED test_pki
                     TIMEOUT 900)

# Every tests/win/NAME_test.cpp is one program and one ctest entry with its own prefix.
file(GLOB PLUVO_WIN_TESTS CONFIGURE_DEPENDS tests/win/*_test.cpp)
foreach(test_source IN LISTS PLUVO_WIN_TESTS)
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(win_${test_name} ${test_source} ${CMAKE_SOURCE_DIR}/tests/win/log_to_file.cpp
                 ${CMAKE_SOURCE_DIR}/resources/strings.rc)
  target_link_libraries(win_${test_name} PRIVATE pluvo_win_test_support gtest_main version)
  target_link_options(win_${test_name} PRIVATE ${PLUVO_STATIC_RUNTIME})
  add_dependencies(win_${test_name} PluvoPlayerUpdateService)
  # The staged rollout's test is two machines: each of its tests runs in a prefix of its
  # own, and must be the one test that ran there.
  set(entries win.${test_name})
  set(arguments_of_win.${test_name} "")
  if(test_name STREQUAL "rollout_e2e_test")
    set(entries win.${test_name}.in_rollout win.${test_name}.held_back)
    set(arguments_of_win.${test_name}.in_rollout --gtest_filter=StagedRolloutEndToEnd.MachineInTheRolloutStartsTheInstaller)
    set(arguments_of_win.${test_name}.held_back
        --gtest_filter=StagedRolloutEndToEnd.HeldBackMachineStartsNothingAndMovesItsScheduleOn)
  endif()
  foreach(entry IN LISTS entries)
    string(REPLACE "win." "" prefix_name ${entry})
    add_test(NAME ${entry}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-test.sh ${PLUVO_WINE_WORK} ${prefix_name}
              $<TARGET_FILE:win_${test_name}> ${arguments_of_${entry}})
    set_tests_properties(${entry} PROPERTIES
      FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "TZ=Asia/Kolkata;PLUVO_EXE=$<TARGET_FILE:PluvoPlayerUpdateService>;PLUVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};PLUVO_BUILD_DIR=${CMAKE_BINARY_DIR};PLUVO_CA_DIR=${PLUVO_CA_DIR};PLUVO_TLS_CA_DIR=${PLUVO_TLS_CA_DIR};PLUVO_TEST_PKI=${PLUVO_TEST_PKI}")
    if(test_name IN_LIST PLUVO_PKI_TESTS)
      set_tests_properties(${entry} PROPERTIES FIXTURES_REQUIRED "wine_prefix;test_pki")
    endif()
    if(NOT entry STREQUAL "win.${test_name}")
      set_tests_properties(${entry} PROPERTIES PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
    endif()
  endforeach()
endforeach()

foreach(published_test IN ITEMS published_release_test forecast_replay_test manifest_e2e_test)
  if(TARGET win_${published_test})
    set_property(TEST win.${published_test} APPEND PROPERTY FIXTURES_REQUIRED published_release)
    set_property(TEST win.${published_test} APPEND PROPERTY ENVIRONMENT
      "PLUVO_PUBLISH=${PLUVO_PUBLISH_TOOL}" "PLUVO_PUBLISHED_RELEASE=${PLUVO_PUBLISHED_RELEASE}")
  endif()
endforeach()

if(TARGET win_manifest_e2e_test)
  add_dependencies(win_manifest_e2e_test PluvoPlayerUpdateService-required)
  set_property(TEST win.manifest_e2e_test APPEND PROPERTY ENVIRONMENT
    "PLUVO_REQUIRED_EXE=$<TARGET_FILE:PluvoPlayerUpdateService-required>")
endif()

if(TARGET win_reliability_test)
  set_property(TEST win.reliability_test APPEND PROPERTY ENVIRONMENT "PLUVO_SMALL_DRIVE_MB=8")
endif()

add_test(NAME win.no_due_start_loads
  COMMAND ${CMAKE_SOURCE_DIR}/tests/win/no_due_start_loads.sh ${PLUVO_WINE_WORK} $<TARGET_FILE:PluvoPlayerUpdateService>)
set_tests_properties(win.no_due_start_loads PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300)

add_test(NAME executable_shape
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-executable.sh $<TARGET_FILE:PluvoPlayerUpdateService>)

add_test(NAME import_table
  COMMAND ${CMAKE_SOURCE_DIR}/tests/build/import_table.sh $<TARGET_FILE:PluvoPlayerUpdateService>)
add_test(NAME import_table_diag
  COMMAND ${CMAKE_SOURCE_DIR}/tests/build/import_table.sh $<TARGET_FILE:PluvoUpdateDiag>)

add_test(NAME trusted_ca_rebuild
  COMMAND ${CMAKE_SOURCE_DIR}/tests/build/trusted_ca_rebuild.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(trusted_ca_rebuild PROPERTIES TIMEOUT 120)

# What the service and task tests run beside the executable: a test double of the Task
# Scheduler 2.0 COM server (registered in the test's own prefix), a service that runs
# until it is stopped, and a probe of the scheduler generation whose manifest declares
# Windows 10.
add_library(task_service_double SHARED tests/win/doubles/task_service_double.cpp)
target_include_directories(task_service_double PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(task_service_double PRIVATE ole32 oleaut32 uuid)
target_link_options(task_service_double PRIVATE ${PLUVO_STATIC_RUNTIME} -Wl,--kill-at)
set_target_properties(task_service_double PROPERTIES PREFIX "")

# A library planted under a system library's name, leaving a marker when loaded, and a
# probe that loads a library as the program does (or by bare name), importing no more
# than the program.
add_library(planted_library SHARED tests/win/doubles/planted_library.cpp)
target_include_directories(planted_library PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(planted_library PRIVATE ${PLUVO_STATIC_RUNTIME})
set_target_properties(planted_library PROPERTIES PREFIX "")
add_executable(library_probe tests/win/doubles/library_probe.cpp)
target_link_libraries(library_probe PRIVATE pluvo_win)
target_link_options(library_probe PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

add_executable(pluvo_test_service tests/win/doubles/test_service.cpp)
target_include_directories(pluvo_test_service PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(pluvo_test_service PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

add_executable(generation_probe tests/win/doubles/generation_probe.cpp tests/win/doubles/generation_probe.rc)
target_include_directories(generation_probe PRIVATE ${CMAKE_SOURCE_DIR}/tests/win/doubles)
target_link_libraries(generation_probe PRIVATE pluvo_win)
target_link_options(generation_probe PRIVATE -municode ${PLUVO_STATIC_RUNTIME})

foreach(test_name IN ITEMS system_library_test library_loading_test)
  if(TARGET win_${test_name})
    add_dependencies(win_${test_name} planted_library library_probe)
    set_property(TEST win.${test_name} APPEND PROPERTY ENVIRONMENT
      "PLUVO_PLANTED_LIBRARY=$<TARGET_FILE:planted_library>" "PLUVO_LIBRARY_PROBE=$<TARGET_FILE:library_probe>")
  endif()
endforeach()

if(TARGET win_library_loading_test)
  add_dependencies(win_library_loading_test PluvoUpdateDiag)
  set_property(TEST win.library_loading_test APPEND PROPERTY ENVIRONMENT "PLUVO_DIAG=$<TARGET_FILE:PluvoUpdateDiag>")
endif()

if(TARGET win_diag_test)
  target_link_libraries(win_diag_test PRIVATE pluvo_diag)
  add_dependencies(win_diag_test PluvoUpdateDiag)
  set_property(TEST win.diag_test APPEND PROPERTY ENVIRONMENT "PLUVO_DIAG=$<TARGET_FILE:PluvoUpdateDiag>")
endif()

foreach(test_name IN ITEMS dispatcher_test service_controller_test task_service_test legacy_task_test)
  if(NOT TARGET win_${test_name})
    continue()
  endif()
  add_dependencies(win_${test_name} task_service_double pluvo_test_service generation_probe)
  set_property(TEST win.${test_name} APPEND PROPERTY ENVIRONMENT
    "PLUVO_TASK_DOUBLE=$<TARGET_FILE:task_service_double>"
    "PLUVO_TEST_SERVICE=$<TARGET_FILE:pluvo_test_service>"
    "PLUVO_GENERATION_PROBE=$<TARGET_FILE:generation_probe>")
endforeach()

# These programs talk to Wine's task scheduler service and take well under a minute: a run
# still going after 4 minutes fails as hung, with the processes of its prefix listed.
foreach(test_name IN ITEMS task_service_test legacy_task_test)
  if(TARGET win_${test_name})
    set_property(TEST win.${test_name} APPEND PROPERTY ENVIRONMENT "PLUVO_WINE_HANG_SECONDS=240")
  endif()
endforeach()

include(${CMAKE_SOURCE_DIR}/bench/Windows.cmake)
