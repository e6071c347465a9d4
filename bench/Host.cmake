# Host microbenchmarks of the readers and of pluvo-publish forecast (scripts/bench.sh
# builds them in a release tree of its own with -DPLUVO_BENCHMARKS=ON; ctest does not
# run them).
if(PLUVO_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(readers_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/readers_bench.cpp)
  target_link_libraries(readers_bench PRIVATE pluvo_core benchmark::benchmark)
  add_executable(forecast_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/forecast_bench.cpp)
  target_link_libraries(forecast_bench PRIVATE pluvo_publish_forecast pluvo_core benchmark::benchmark)
endif()
