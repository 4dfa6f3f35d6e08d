#pragma once
// The settings of multicast DNS discovery and of the ".local." resolver: one set for the
// whole process, since the resolver runs without a service object. Worker threads read
// them, so every field is atomic.
#include <atomic>
#include <chrono>

struct LiteLookupSettings {
  // A pass waits lookupTimeout + 1 cycles; a resolution at most lookupTimeout + 1 steps.
  std::atomic<int> lookupTimeout{4};
  std::atomic<bool> useIpv6Records{true};
  // Whether 169.254.100.100 and 192.168.210.1, which every hub has inside, count as hub
  // addresses in discovery.
  std::atomic<bool> useAllHubAddresses{false};
  // Only the first pass of the process posts the status texts.
  std::atomic<bool> firstSearch{true};
  std::atomic<std::chrono::milliseconds> cycle{std::chrono::milliseconds(100)};
  std::atomic<std::chrono::milliseconds> resolveStep{std::chrono::seconds(1)};
};

LiteLookupSettings& liteLookupSettings();
