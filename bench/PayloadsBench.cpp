// The bus copies payloads into every event and the command socket serialises them; these
// measure both for the largest values.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include "core/DeviceEvent.h"
#include "core/payloads/ToggleAutoUsePayload.h"

static void serializeToggleAutoUse(benchmark::State& state) {
  ToggleAutoUsePayload payload;
  payload.serverSerial = "RMX-0001-ABCD";
  payload.serverName = "Lab hub & bench";
  payload.serverInterfaceName = "eth0";
  // The largest 32-bit unsigned value, ten digits when written in decimal.
  payload.address = 4294967295u;
  for (auto _ : state) benchmark::DoNotOptimize(payload.serialize(54));
}
BENCHMARK(serializeToggleAutoUse);

static void deserializeToggleAutoUse(benchmark::State& state) {
  ToggleAutoUsePayload source;
  source.serverName = "Lab hub & bench";
  // Serialised once outside the loop, so only the parsing is timed.
  const wxString xml = source.serialize(54);
  // One target serves every iteration, so passes after the first write into an already filled
  // payload.
  ToggleAutoUsePayload payload;
  for (auto _ : state) benchmark::DoNotOptimize(payload.deserialize(xml));
}
BENCHMARK(deserializeToggleAutoUse);

static void copyDeviceEvent(benchmark::State& state) {
  DeviceEvent device;
  device.vendor = "Vendor";
  device.product = "A USB device with a long product name";
  for (auto _ : state) {
    // The copy lives inside the loop, so its destruction is timed along with its construction;
    // DoNotOptimize keeps the compiler from removing an otherwise unused object.
    DeviceEvent copy = device;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(copyDeviceEvent);

int main(int argc, char** argv) {
  // Keeps wxWidgets initialised until main returns, and so throughout the benchmarks.
  wxInitializer initializer;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
