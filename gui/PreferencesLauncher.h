#pragma once
// Runs the settings dialog modally over `parent` and applies what the user chose. Main
// thread.
class Application;
class wxWindow;

void runPreferences(wxWindow* parent, Application* application);
