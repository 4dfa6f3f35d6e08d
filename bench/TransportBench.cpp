// How long a message takes from sendMsg to the hub while the connection's reader waits
// for data: the writer wakes the waiting reader instead of waiting out its one-second poll.
#include <benchmark/benchmark.h>
#include <thread>
#include <wx/init.h>

#include "hub/TCPTransport.h"
#include "testbed/hubsim/HubSimulator.h"
#include "testbed/hubsim/SimCodec.h"
#include "testbed/support/StandaloneApplication.h"
#include "testbed/support/TempDir.h"
#include "tests/hub/StubTransportOwner.h"

// Argument 0 measures plain TCP and 1 measures TLS.
static void sendWhileReaderWaits(benchmark::State& state) {
  const bool secure = state.range(0) != 0;
  TempDir config;
  StandaloneApplication app(config.path());
  HubSimulator::Options options;
  options.tls = secure;
  HubSimulator hub(options);
  TCPTransport transport(-1, &app, "127.0.0.1", hub.port(), secure);
  StubTransportOwner owner;
  transport.setOwner(&owner);
  // An empty string means success. startTLS is tried only in the secure case, and leaving here is
  // simple because the reader thread does not exist yet.
  if (!transport.connect().empty() || (secure && !transport.startTLS().empty())) {
    state.SkipWithError("cannot reach the simulated hub");
    return;
  }
  hub.waitForClient(std::chrono::seconds(10));
  std::thread reader([&] { transport.readMsg(); });
  const std::vector<std::uint8_t> bytes = simcodec::buildMessage(22, 1, std::vector<std::uint8_t>(100, 7));
  for (auto _ : state) {
    // Each iteration fills a fresh buffer, so the allocation and copy are part of the measured
    // time.
    MessageBuffer message(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), message.get());
    transport.sendMsg(message);
    // Waiting for the same 22 that buildMessage was given keeps one message under way at a time.
    hub.expectMessage(22, std::chrono::seconds(10));
  }
  // Set before the join, which lasts until readMsg returns.
  owner.stop = true;
  reader.join();
}
BENCHMARK(sendWhileReaderWaits)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
  // Lives until main returns, so wxWidgets stays initialised for all the runs.
  wxInitializer initializer;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
