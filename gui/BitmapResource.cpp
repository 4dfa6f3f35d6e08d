#include "BitmapResource.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "core/Resources.h"

wxImage GetImageResource(const wxString& name) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // Images are carried one character per byte; ISO-8859-1 gives the bytes back exactly,
  // embedded zero bytes included.
  const wxString text = GetResource(name);
  size_t length = 0;
  const wxCharBuffer bytes = wxConvISO8859_1.cWC2MB(text.wc_str(), text.length(), &length);
  wxMemoryInputStream stream(bytes.data(), length);
  wxImage image;
  wxLogNull quiet;  // a name that is not an image simply gives no image
  if (length == 0 || !image.LoadFile(stream, wxBITMAP_TYPE_PNG)) return wxImage();
  return image;
}

wxIcon GetBitmapResource(const wxString& name) {
  const wxImage image = GetImageResource(name);
  if (!image.IsOk()) return wxIcon();
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image, -1, 1.0));
  return icon;
}
