/*
 * Hands out series colours from a fixed table in turn and keeps each series' samples as a sliding
 * window.
 */
#include "LatencyEntry.h"

#include <algorithm>

namespace {

// Names of the framework's colour database.
constexpr const char* kColours[] = {
    "BLUE",       "CYAN",           "FOREST GREEN",    "RED",         "CORAL",           "DARK ORCHID", "BROWN",
    "BLACK",      "AQUAMARINE",     "CADET BLUE",      "CORNFLOWER BLUE", "DARK GREY",   "BLUE VIOLET",
    "DARK SLATE BLUE", "DARK SLATE GREY", "DARK TURQUOISE", "FIREBRICK", "ORANGE",       "YELLOW",      "TAN",
};
constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];
std::size_t nextLatencyColour = 0;

}  // namespace

wxString LatencyEntry::takeNextColour() {
  const wxString colour = kColours[nextLatencyColour];
  nextLatencyColour = (nextLatencyColour + 1) % kColourCount;
  return colour;
}

void LatencyEntry::add(float latency) {
  // Rotating left by one puts the oldest sample last, where the new one overwrites it: 5, 6, 7
  // becomes 6, 7, 5 and, with 8 added, 6, 7, 8.
  std::rotate(samples.begin(), samples.begin() + 1, samples.end());
  samples.back() = latency;
}
