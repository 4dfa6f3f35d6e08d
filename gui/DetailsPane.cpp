/*
 * Finds the pane's text controls once, at construction, and afterwards only rewrites their texts
 * and colours. A show blanks each row before it fills them from the top, so nothing of a longer
 * earlier list remains. Laying out the frame afterwards is left to the caller.
 */
#include "DetailsPane.h"

#include <wx/stattext.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

namespace {

constexpr int kLabelWidth = 90;
constexpr int kValueWidth = 210;

// Null when the frame has no such control or it is of another class; the setters skip null
// entries. Only the minimum width is replaced, the height is kept.
wxStaticText* paneText(wxWindow* frame, const char* column, int row, int width) {
  auto* text = wxDynamicCast(
      frame->FindWindow(wxXmlResource::GetXRCID(wxString::Format("paneText%s%i", column, row))),
      wxStaticText);
  if (text) text->SetMinSize(wxSize(width, text->GetMinSize().GetHeight()));
  return text;
}

wxColour colourOf(PaneRow::Colour colour) {
  switch (colour) {
    case PaneRow::Colour::Red:
      return *wxRED;
    case PaneRow::Colour::Green:
      return wxColour(0, 128, 0, 255);
    case PaneRow::Colour::Black:
      break;
  }
  return *wxBLACK;
}

}  // namespace

DetailsPane::DetailsPane(wxWindow* frame) {
  for (int row = 0; row < kDetailsPaneRows; ++row) {
    labels[row] = paneText(frame, "L", row, kLabelWidth);
    values[row] = paneText(frame, "R", row, kValueWidth);
  }
}

void DetailsPane::clear() {
  for (int row = 0; row < kDetailsPaneRows; ++row) {
    setRow(row, wxString(), wxString());
    setValueColour(row, PaneRow::Colour::Black);
  }
}

void DetailsPane::show(const std::vector<PaneRow>& rows) {
  clear();
  for (int row = 0; row < kDetailsPaneRows && row < static_cast<int>(rows.size()); ++row) {
    setRow(row, rows[row].label, rows[row].value);
    setValueColour(row, rows[row].colour);
  }
}

void DetailsPane::setRow(int row, const wxString& labelText, const wxString& valueText) {
  if (labels[row]) {
    labels[row]->SetLabelText(labelText);
    // Wrap puts line breaks into the label itself, so it must follow each SetLabelText.
    labels[row]->Wrap(kLabelWidth);
  }
  if (values[row]) {
    values[row]->SetLabelText(valueText);
    values[row]->Wrap(kValueWidth);
  }
}

void DetailsPane::setValueColour(int row, PaneRow::Colour colour) {
  if (values[row]) values[row]->SetForegroundColour(colourOf(colour));
}
