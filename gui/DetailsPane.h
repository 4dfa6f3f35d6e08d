#pragma once
// The details pane of the main window: 15 rows of a right-aligned label and a left-aligned
// value, found in the frame by their layout names. It keeps nothing but what it shows; each
// show starts from an empty pane. Main thread.
#include <array>
#include <vector>

#include "DetailsPaneRows.h"

class wxStaticText;
class wxWindow;

class DetailsPane {
 public:
  // The controls "paneTextL0" ... "paneTextL14" and "paneTextR0" ... "paneTextR14" of the
  // frame; labels get a minimum width of 90 pixels, values 210.
  explicit DetailsPane(wxWindow* frame);

  void clear();
  // The rows from the top, after clearing; rows past the last one are dropped. A value is
  // shown as it is: an "&" in it is no mnemonic.
  void show(const std::vector<PaneRow>& rows);
  void setRow(int row, const wxString& label, const wxString& value);
  void setValueColour(int row, PaneRow::Colour colour);

  wxStaticText* label(int row) const { return labels[row]; }
  wxStaticText* value(int row) const { return values[row]; }

 private:
  std::array<wxStaticText*, kDetailsPaneRows> labels{};
  std::array<wxStaticText*, kDetailsPaneRows> values{};
};
