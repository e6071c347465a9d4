// pluvo-publish forecast on the host: a realistic fleet (offices on by day, homes in the
// evening, a 50% rollout of one variant, installers that fail now and then) grown in
// machines and days, the worst case of machines that are always on, and the same
// forecast on fewer threads. Each run is one whole forecast (the service's cycle for
// every start of every sampled machine); the counters give what it simulated.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <thread>

#include "tools/publish/forecast/forecast_fakes.h"
#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_tree.h"

namespace {

const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";

Publish::ServedTree Tree() {
  Publish::ServedTree tree;
  tree.Put(kSau + L"currentmajor.xml",
           "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version><Player major=\"33\" majorBeta=\"33\"/></version>\n");
  const std::string version =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n"
      "  <ActiveX major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"/>\n"
      "  <Plugin major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\" rollout=\"50\"/>\n"
      "  <SAUConfig checkFrequency=\"1\"/>\n</version>\n";
  for (const wchar_t* generation : {L"33", L"32"}) {
    tree.Put(kSau + generation + L"/xml/version.xml", version);
    tree.Put(kSau + generation + L"/xml/patch.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<patch/>\n");
    tree.PutPackage(kSau + generation + L"/install/install_all_win_pl_sgn.z", 20u << 20);
    tree.PutPackage(kSau + generation + L"/install/install_all_win_ax_sgn.z", 15u << 20);
  }
  return tree;
}

std::string Realistic(int64_t machines, int64_t days) {
  return "published = 2027-03-02T09:00:00Z\ndays = " + std::to_string(days) + "\nsample = " + std::to_string(machines) +
         "\ninstaller_success = 0.97\n"
         "[[group]]\nname = \"offices\"\nmachines = " +
         std::to_string(machines * 6 / 10) +
         "\ninstalled = { ActiveX = \"32.0.0.100\", Plugin = \"32.0.0.100\" }\nutc_offset = 1\n"
         "hours = [0.1,0.1,0.1,0.1,0.1,0.1,0.2,0.5,0.8,0.9,0.9,0.9,0.9,0.9,0.9,0.9,0.8,0.6,0.4,0.3,0.2,0.2,0.1,0.1]\n"
         "weekend_hours = 0.1\n"
         "[[group]]\nname = \"homes\"\nmachines = " +
         std::to_string(machines - machines * 6 / 10) +
         "\nwindows = \"8\"\ninstalled = { ActiveX = \"32.0.0.100\", Plugin = \"33.0.0.100\" }\nutc_offset = -5\n"
         "hours = "
         "[0.05,0.05,0.05,0.05,0.05,0.05,0.1,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.2,0.3,0.4,0.5,0.6,0.6,0.6,0.5,0.3,0.1]\n";
}

std::string AlwaysOn(int64_t machines, int64_t days) {
  return "published = 2027-03-02T09:00:00Z\ndays = " + std::to_string(days) + "\nsample = " + std::to_string(machines) +
         "\n[[group]]\nmachines = " + std::to_string(machines) + "\ninstalled = { Plugin = \"32.0.0.100\" }\n";
}

void Run(benchmark::State& state, const std::string& text, unsigned threads) {
  const Publish::ServedTree tree = Tree();
  Publish::Fleet fleet;
  std::string error;
  if (!Publish::ReadFleet(text, fleet, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Publish::ForecastOptions options;
  options.threads = threads;
  Publish::ForecastResult result;
  const std::clock_t began = std::clock();  // the process's processor time, every thread's
  for (auto _ : state) {
    if (!Publish::RunForecast(fleet, tree, options, result, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double cpuSeconds = static_cast<double>(std::clock() - began) / CLOCKS_PER_SEC;
  const double machineDays = static_cast<double>(result.sample) * result.days;
  state.counters["machines"] = static_cast<double>(result.sample);
  state.counters["days"] = result.days;
  state.counters["threads"] = result.threads;
  state.counters["starts"] = static_cast<double>(result.simulatedStarts);
  state.counters["checks"] = static_cast<double>(result.simulatedChecks);
  state.counters["cpu_us_per_start"] =
      cpuSeconds * 1e6 / (static_cast<double>(result.simulatedStarts) * static_cast<double>(state.iterations()));
  state.counters["machine_days_per_second"] =
      benchmark::Counter(machineDays * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // What the simulation keeps per machine between its starts: its state and its place
  // in the run's order.
  state.counters["state_bytes_per_machine"] = sizeof(Publish::MachineState) + sizeof(uint32_t);
}

void BM_ForecastRealistic(benchmark::State& state) { Run(state, Realistic(state.range(0), state.range(1)), 0); }
void BM_ForecastAlwaysOn(benchmark::State& state) { Run(state, AlwaysOn(state.range(0), state.range(1)), 0); }
// Every start finds no check due: the schedule was stored at the publication, every
// three days.
void BM_ForecastNoCheckDue(benchmark::State& state) {
  Run(state, AlwaysOn(state.range(0), state.range(1)) + "check_frequency = 3\nlast_check_spread = 0\n", 0);
}
void BM_ForecastThreads(benchmark::State& state) {
  Run(state, Realistic(100000, 7), static_cast<unsigned>(state.range(0)));
}

void Grown(benchmark::internal::Benchmark* b) {
  for (int64_t machines : {10000, 100000, 1000000}) {
    for (int64_t days : {7, 14}) b->Args({machines, days});
  }
  b->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_ForecastRealistic)->Apply(Grown);
BENCHMARK(BM_ForecastAlwaysOn)->Args({1000000, 14})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ForecastNoCheckDue)->Args({1000000, 2})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ForecastThreads)
    ->Arg(1)
    ->Arg(4)
    ->Arg(static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
