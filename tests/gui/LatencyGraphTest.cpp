// The latency graph painted on a memory device context and read back pixel by pixel: the
// frame and grid of an empty graph, the scale and the lines of real series, the gap a 0 ms
// sample leaves, the series a connection loses when it leaves the active states, and the one
// colour rotation of the whole process.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <cstdlib>
#include <memory>

#include "core/EventBus.h"
#include "core/Language.h"
#include "gui/dialogs/LatencyGraph.h"
#include "gui/dialogs/StatisticsViewer.h"
#include "tests/gui/MainWindowHost.h"

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 320;

bool near(const wxImage& image, int x, int y, const wxColour& colour) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = x + dx;
      const int py = y + dy;
      if (px < 0 || py < 0 || px >= image.GetWidth() || py >= image.GetHeight()) continue;
      if (std::abs(image.GetRed(px, py) - colour.Red()) < 40 && std::abs(image.GetGreen(px, py) - colour.Green()) < 40 &&
          std::abs(image.GetBlue(px, py) - colour.Blue()) < 40) {
        return true;
      }
    }
  }
  return false;
}

// Whether the colour lies anywhere in the column x between the two rows.
bool drawnBetween(const wxImage& image, int x, int fromY, int toY, const wxColour& colour) {
  for (int y = fromY; y <= toY; ++y) {
    if (near(image, x, y, colour)) return true;
  }
  return false;
}

// Whether anything but the background and the grid's light grey lies in the rectangle.
bool inked(const wxImage& image, const wxRect& area) {
  for (int y = area.GetTop(); y <= area.GetBottom(); ++y) {
    for (int x = area.GetLeft(); x <= area.GetRight(); ++x) {
      if (image.GetRed(x, y) < 190 || image.GetGreen(x, y) < 190 || image.GetBlue(x, y) < 190) return true;
    }
  }
  return false;
}

class LatencyGraphPainting : public MainWindowHost {
 protected:
  void SetUp() override {
    MainWindowHost::SetUp();
    viewer = new StatisticsViewer(frame(), 3);
  }
  void TearDown() override {
    viewer->Destroy();
    MainWindowHost::TearDown();
  }
  LatencyGraph& graph() { return viewer->graph(); }
  void sample(std::uint16_t id, float latency, const char* name = "Demo Hub") {
    ConnectionLatencyStatisticPayload statistic;
    statistic.connectionId = id;
    statistic.latency = latency;
    statistic.connectionName = name;
    postEvent<EVT_LATENCY_STATISTIC>(statistic);
    pump();
  }
  void state(std::uint16_t id, std::int32_t connectionState) {
    ConnectionEvent hub;
    hub.connectionId = id;
    hub.state = connectionState;
    postEvent<EVT_CONNECTION_STATE>(hub);
    pump();
  }
  // The graph painted on a white bitmap, with the sizes it measured.
  wxImage paint() {
    wxBitmap bitmap(kWidth, kHeight, 24);
    wxMemoryDC dc(bitmap);
    dc.SetFont(graph().GetFont());
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.SetBrush(*wxWHITE_BRUSH);
    graph().paintGraph(dc, wxSize(kWidth, kHeight));
    titleHeight = dc.GetTextExtent(translate("LATENCY_GRAPH_TITLE")).GetHeight();
    legend = graph().legendWidth(dc);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
  }
  int plotWidth() const { return kWidth - legend - 50; }
  int plotHeight() const { return kHeight - titleHeight - 50; }
  double column() const { return plotWidth() / 30.0; }
  int yOf(float latency, unsigned scale) const {
    return static_cast<int>((kHeight - 40) - plotHeight() * latency / static_cast<double>(scale));
  }

  StatisticsViewer* viewer = nullptr;
  int titleHeight = 0;
  int legend = 0;
};

}  // namespace

TEST_F(LatencyGraphPainting, WithoutSamplesOnlyTheTitleFrameAndGridAreDrawn) {
  const wxImage image = paint();
  EXPECT_EQ(legend, 0);
  const int top = titleHeight + 10;
  EXPECT_TRUE(near(image, 40, top + 20, *wxBLACK)) << "the frame's left edge";
  EXPECT_TRUE(near(image, 45, static_cast<int>(top + 5 * plotHeight() / 10.0), wxColour(240, 240, 240)))
      << "the middle grid row";
  EXPECT_TRUE(inked(image, wxRect(0, 0, kWidth, titleHeight + 6))) << "the title";
  EXPECT_FALSE(inked(image, wxRect(0, top - 5, 39, kHeight - top + 5))) << "no scale labels";
  EXPECT_FALSE(inked(image, wxRect(0, kHeight - 38, kWidth, 38))) << "no time labels";

  // A first sample of 0 ms makes a series but no scale: still nothing more is drawn.
  sample(1, 0);
  ASSERT_EQ(graph().seriesByConnection().size(), 1u);
  const wxImage zero = paint();
  EXPECT_FALSE(inked(zero, wxRect(0, kHeight - 38, kWidth, 38)));
  EXPECT_FALSE(inked(zero, wxRect(kWidth - legend - 6, titleHeight + 10, legend, titleHeight))) << "no legend";
}

TEST_F(LatencyGraphPainting, SeriesAreScaledToTheNextTenAndDrawnFromTheNewestColumn) {
  for (float latency : {12.0f, 30.0f, 0.0f, 20.0f, 20.0f}) sample(7, latency);
  const LatencyEntry& series = graph().seriesByConnection().at(7);
  const wxColour colour = wxTheColourDatabase->Find(series.colourName);
  const wxImage image = paint();
  ASSERT_GT(legend, 0);
  const unsigned scale = 40;  // 30 ms is the largest: the next multiple of ten above it
  // The newest segment: 20 to 20 between the last two columns.
  const int newest = static_cast<int>(40 + 28.5 * column());
  EXPECT_TRUE(near(image, newest, yOf(20, scale), colour)) << series.colourName;
  // 12 to 30 rises between columns 25 and 26; 30 to 0 and 0 to 20 are gaps.
  const int rising = static_cast<int>(40 + 25.5 * column());
  EXPECT_TRUE(drawnBetween(image, rising, yOf(30, scale), yOf(12, scale), colour));
  for (double at : {26.5, 27.5}) {
    const int x = static_cast<int>(40 + at * column());
    EXPECT_FALSE(drawnBetween(image, x, titleHeight + 11, kHeight - 42, colour))
        << "a gap around the 0 ms sample at column " << at;
  }
  EXPECT_TRUE(inked(image, wxRect(0, kHeight - 38, 80, 38))) << "the left time label";
  EXPECT_TRUE(inked(image, wxRect(kWidth - legend - 5, titleHeight + 10, legend, titleHeight))) << "the legend";

  // Leaving the active states takes the series away; authenticating keeps it.
  state(7, CONN_STATE_AUTHENTICATING);
  EXPECT_EQ(graph().seriesByConnection().size(), 1u);
  state(7, CONN_STATE_WAITING);
  EXPECT_TRUE(graph().seriesByConnection().empty());
  EXPECT_FALSE(inked(paint(), wxRect(0, kHeight - 38, kWidth, 38)));
}

TEST_F(LatencyGraphPainting, EveryNewSeriesTakesTheNextOfTwentyColoursForTheWholeProcess) {
  sample(1, 5);
  const wxString first = graph().seriesByConnection().at(1).colourName;
  for (std::uint16_t id = 2; id <= 21; ++id) sample(id, 5);
  EXPECT_EQ(graph().seriesByConnection().at(21).colourName, first);
  EXPECT_NE(graph().seriesByConnection().at(2).colourName, first);
  // The rotation runs on through every graph of the process: a new viewer's first series
  // takes the colour after the last one given.
  const wxString second = graph().seriesByConnection().at(2).colourName;
  viewer->Destroy();
  pump();
  viewer = new StatisticsViewer(frame(), 3);
  sample(1, 5);
  EXPECT_EQ(graph().seriesByConnection().at(1).colourName, second);
}
