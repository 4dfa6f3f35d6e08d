#pragma once
#include <wx/string.h>

// User-visible texts by upper-case key, from the built-in language table. The language
// is set once at start, before other threads exist; lookups then take no lock.
void setLanguage(const wxString& languageCode);

// The key's text in the current language ("\n" pairs turned into line breaks), in English
// while no language is chosen yet, or the key itself when the language or the key is
// missing.
wxString translate(const wxString& key);

// Replaces every key of the current language that stands in the text as a whole word
// (not touching [A-Z0-9_] on either side) by its text; for the desktop layout file.
wxString translateAll(const wxString& text);

// The whole table, for checks of its form.
const wxString& languageTable();
