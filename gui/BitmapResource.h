#pragma once
#include <wx/icon.h>
#include <wx/image.h>

// A built-in PNG image as an icon; an empty icon for a name that is not an image.
// Main thread, once the desktop framework has started.
wxIcon GetBitmapResource(const wxString& name);
// The same image decoded; an invalid image for a name that is not one.
wxImage GetImageResource(const wxString& name);
