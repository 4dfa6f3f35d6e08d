#pragma once
// One connection's latency series in the statistics graph: the name it reported, its
// colour and its last 30 keep-alive round trips in milliseconds, oldest first; 0 marks a
// place without a sample.
#include <wx/object.h>
#include <wx/string.h>

#include <array>

class LatencyEntry : public wxObject {
 public:
  static constexpr std::size_t kSamples = 30;

  // The next colour of the one process-wide rotation of 20 (main thread): every new series,
  // in any graph, takes the next one, so a reopened viewer or a reconnected hub shows anew.
  static wxString takeNextColour();

  LatencyEntry(const wxString& seriesName, const wxString& colour) : name(seriesName), colourName(colour) {}

  // The oldest sample drops out; the newest goes last.
  void add(float latency);

  wxString name;
  wxString colourName;
  std::array<float, kSamples> samples{};
};
