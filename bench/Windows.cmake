# The Windows benchmark drivers (scripts/bench.sh runs them under Wine; ctest does not).
set(PLUVO_BENCH_DRIVERS
  bench_bare_service:bare_service
  bench_service_start:service_start
  bench_winhttp:winhttp_floor
  bench_cycle:cycle_driver
  bench_download:download_driver
  bench_digest:digest_driver
  bench_verify:verify_driver)
add_custom_target(bench_drivers)
foreach(entry IN LISTS PLUVO_BENCH_DRIVERS)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 target)
  list(GET parts 1 source)
  add_executable(${target} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/${source}.cpp)
  target_link_libraries(${target} PRIVATE pluvo_win psapi ${PLUVO_LOADED_LIBS})
  target_link_options(${target} PRIVATE -municode ${PLUVO_STATIC_RUNTIME})
  add_dependencies(bench_drivers ${target})
endforeach()
# The Root-store floor opens the store directly.
target_link_libraries(bench_winhttp PRIVATE crypt32)

add_executable(bench_bare_service_imports EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/bare_service.cpp)
target_compile_definitions(bench_bare_service_imports PRIVATE PLUVO_BENCH_PROGRAM_IMPORTS)
target_include_directories(bench_bare_service_imports PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_bare_service_imports PRIVATE ${PLUVO_SYSTEM_LIBS} ${PLUVO_LOADED_LIBS})
target_link_options(bench_bare_service_imports PRIVATE -municode ${PLUVO_STATIC_RUNTIME})
add_dependencies(bench_drivers bench_bare_service_imports)
