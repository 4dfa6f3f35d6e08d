/*
 * Shows the tray icon, offers its menu and plays a timer-driven animation. The constructor loads
 * the frames and binds the handlers only when a tray is available, and startAnimation and the
 * destructor test the same flag. Menu and double-click handlers post events, while a timer tick
 * shows one frame and advances the static step counters.
 */
#include "QmuiTaskbarIcon.h"

#include <wx/menu.h>

#include "BitmapResource.h"
#include "core/EventBus.h"
#include "core/Language.h"
#include "core/payloads/AppExitRequestPayload.h"

namespace {

constexpr const char* kTooltip = "Remoxa Manager";
constexpr int kShowItem = 1;
constexpr int kExitItem = 3;
constexpr int kFramePeriodMs = 125;
// Must match the size of animationFrames in the header, since the constructor's loop fills that
// array up to this count.
constexpr int kFrames = 7;
constexpr int kFirstRunSteps = 35;

}  // namespace

int QmuiTaskbarIcon::animationStep = 1;
int QmuiTaskbarIcon::animationStepCount = kFirstRunSteps;

QmuiTaskbarIcon::QmuiTaskbarIcon() : trayAvailable(wxTaskBarIcon::IsAvailable()) {
  if (!trayAvailable) return;
  SetIcon(GetBitmapResource("usb-linux-1.png"), kTooltip);
  for (int frame = 0; frame < kFrames; ++frame) {
    animationFrames[frame] = GetBitmapResource(wxString::Format("usb-linux-%d.png", frame + 1));
  }
  Bind(wxEVT_MENU, &QmuiTaskbarIcon::onShowMenuItem, this, kShowItem);
  Bind(wxEVT_MENU, &QmuiTaskbarIcon::onExitMenuItem, this, kExitItem);
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, &QmuiTaskbarIcon::onLeftDoubleClick, this);
  Bind(wxEVT_TIMER, &QmuiTaskbarIcon::onAnimationTimer, this);
  animationTimer.SetOwner(this);
}

QmuiTaskbarIcon::~QmuiTaskbarIcon() {
  if (!trayAvailable) return;
  animationTimer.Stop();
  RemoveIcon();
}

void QmuiTaskbarIcon::startAnimation() {
  if (!trayAvailable) return;
  animationTimer.Stop();
  animationTimer.Start(kFramePeriodMs);
}

wxMenu* QmuiTaskbarIcon::CreatePopupMenu() {
  // The framework deletes the menu after showing it, so each call makes a new one.
  auto* menu = new wxMenu;
  menu->Append(kShowItem, translate("SHOW_MENU_ITEM"), "Show the Main Screen");
  menu->AppendSeparator();
  menu->Append(kExitItem, translate("EXIT_MENU_ITEM"), "Exit this application");
  return menu;
}

void QmuiTaskbarIcon::onShowMenuItem(wxCommandEvent&) { postEvent<EVT_SHOW_MAIN_WINDOW>(); }

void QmuiTaskbarIcon::onLeftDoubleClick(wxTaskBarIconEvent&) { postEvent<EVT_SHOW_MAIN_WINDOW>(); }

void QmuiTaskbarIcon::onExitMenuItem(wxCommandEvent&) {
  AppExitRequestPayload request;
  request.confirm = true;
  postEvent<EVT_APP_EXIT_REQUEST>(request);
}

void QmuiTaskbarIcon::onAnimationTimer(wxTimerEvent&) {
  SetIcon(animationFrames[animationStep % kFrames], kTooltip);
  // With 7 steps, ticks show frames 1 to 6, the step wraps to 0, and the seventh tick shows frame
  // 0 and falls through to end the run. The icon thus rests on the first frame. The first run
  // takes 35 ticks of 125 ms, about 4.4 seconds.
  if (animationStep != 0) {
    animationStep = (animationStep + 1) % animationStepCount;
    return;
  }
  animationTimer.Stop();
  animationStepCount = kFrames;
  animationStep = 1;
}
