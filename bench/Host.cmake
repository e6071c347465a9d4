# Host microbenchmarks of the readers (scripts/bench.sh builds them in a release tree of
# their own with -DPLUVO_BENCHMARKS=ON; ctest does not run them).
if(PLUVO_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(readers_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/readers_bench.cpp)
  target_link_libraries(readers_bench PRIVATE pluvo_core benchmark::benchmark)
endif()
