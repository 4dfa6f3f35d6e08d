#pragma once
// The program's icon in the desktop's system tray: the product name as its tooltip, a menu
// to show the main window or end the program, the main window shown on a click, and a short
// animation when the main window is closed to the tray. Where the desktop offers no tray it
// exists but shows, binds and animates nothing. It reaches the rest of the program only by
// queuing thread events. Main thread.
#include <wx/icon.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <array>

class QmuiTaskbarIcon : public wxTaskBarIcon {
 public:
  QmuiTaskbarIcon();
  // Stops the animation and takes the icon out of the tray.
  ~QmuiTaskbarIcon() override;

  // Plays the animation; a call during a run lets that run go on from where it is.
  void startAnimation();
  // Whether a run of the animation is going on.
  bool isAnimating() const { return animationTimer.IsRunning(); }

  // The animation's place, one for the whole program: the first run after start shows the
  // frames five times over, every later run once.
  static int animationStep;
  static int animationStepCount;

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void onShowMenuItem(wxCommandEvent& event);
  void onExitMenuItem(wxCommandEvent& event);
  void onLeftDoubleClick(wxTaskBarIconEvent& event);
  void onAnimationTimer(wxTimerEvent& event);

  // Whether the desktop offered a tray when the icon was made. An icon made without one
  // stays inert for good, also once a tray appears: it bound neither its menu nor its timer.
  const bool trayAvailable;
  std::array<wxIcon, 7> animationFrames;
  wxTimer animationTimer;
};
