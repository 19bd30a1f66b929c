// What windows, controls and events are inside the platform. Not for the plug-in: it speaks Qt.
//
// Records behind the opaque references live in this library; every reference handed in is
// checked against the live records, so a stale window or control reference is refused rather
// than followed. Records of a window disposed of while its events are being handled are freed
// once that handling is over; its widgets go through deleteLater.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/CarbonEvents.h"
#include "toolbox/Controls.h"
#include "toolbox/Dialogs.h"
#include "toolbox/MacWindows.h"

class QEventLoop;
class QKeyEvent;

struct OpaqueEventHandlerRef {
  EventHandlerUPP proc = nullptr;
  void* userData = nullptr;
  std::vector<EventTypeSpec> types;
  OpaqueEventTargetRef* target = nullptr;  // nil once removed
  bool wants(EventClass c, EventKind k) const;
};

struct OpaqueToolboxObjectClassRef {
  QString identifier;
  std::vector<EventTypeSpec> types;
  EventHandlerUPP proc = nullptr;
  void* userData = nullptr;
  bool registered = true;
  bool wants(EventClass c, EventKind k) const;
};

struct OpaqueEventTargetRef {
  // Newest first.
  std::vector<std::shared_ptr<OpaqueEventHandlerRef>> handlers;
  // The class handler of a custom control: after every handler installed on the control.
  std::shared_ptr<OpaqueToolboxObjectClassRef> objectClass;
  OpaqueEventTargetRef* parent = nullptr;  // control -> window -> application
  ~OpaqueEventTargetRef();
};

struct OpaqueEventRef {
  EventClass eventClass = 0;
  EventKind eventKind = 0;
  EventTime when = 0;
  int refCount = 1;
  struct Param {
    EventParamType type;
    QByteArray data;
  };
  std::map<EventParamName, Param> params;
};

namespace tessivane::platform::toolbox {

class WindowWidget;
class CustomControlWidget;

enum class ControlKind {
  Plain,  // any widget named by an identifier: value kept here
  PushButton,
  CheckBox,
  RadioButton,
  Slider,
  PopUp,       // QComboBox, value 1..n
  StaticText,  // QLabel
  EditText,    // QLineEdit
  Custom,
};

}  // namespace tessivane::platform::toolbox

struct OpaqueControlRef {
  OpaqueWindowPtr* window = nullptr;
  QPointer<QWidget> widget;
  tessivane::platform::toolbox::ControlKind kind = tessivane::platform::toolbox::ControlKind::Plain;
  ControlID id{0, 0};
  UInt32 command = 0;
  // Kept here for the kinds whose widget holds no number.
  SInt32 value = 0;
  SInt32 minimum = 0;
  SInt32 maximum = 0x7FFFFFFF;
  ControlPartCode hilite = 0;                       // the highlighted part while tracking
  ControlPartCode focusPart = kControlFocusNoPart;  // the part that took the keyboard focus
  bool active = true;                               // ActivateControl/DeactivateControl
  bool enabled = true;
  ControlActionUPP action = nullptr;
  SRefCon refCon = nullptr;
  std::map<std::pair<OSType, OSType>, QByteArray> properties;
  QByteArray text;  // Mac Roman bytes of a control without a text widget
  OpaqueEventTargetRef target;
  ControlPartCode lastSliderPart = 0;  // part of the slider step in progress
  int settingValue = 0;                // > 0 while the toolbox itself changes a widget
};

struct OpaqueWindowPtr {
  QPointer<tessivane::platform::toolbox::WindowWidget> widget;
  GrafPtr port = nullptr;
  OpaqueEventTargetRef target;
  std::vector<std::unique_ptr<OpaqueControlRef>> controls;  // description order
  QString name;
  bool active = false;
  std::vector<QEventLoop*> modalLoops;  // innermost last
  QObject* signalGuard = nullptr;       // context of the toolbox's connections to the widgets
  bool disposed = false;
};

namespace tessivane::platform::toolbox {

// The window's own top-level widget: shows the port under its child widgets.
class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(QWidget* parent = nullptr);
  OpaqueWindowPtr* record = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// A control of a registered class: shows its part of the window's port, starts the hit-test
// and tracking on mouse-down, and takes the keyboard focus and keys when its class wants them.
class CustomControlWidget : public QWidget {
 public:
  explicit CustomControlWidget(QWidget* parent);
  OpaqueControlRef* record = nullptr;
  std::shared_ptr<OpaqueToolboxObjectClassRef> objectClass;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// Whether windows and real alerts can be shown: an application object with widgets on a
// platform with a screen. Qt's offscreen platform counts only while a test harness drives it.
bool hasDisplay();
void setOffscreenDriven(bool driven);

// How long LSOpenFSRef waits for the opener's verdict; returns the old value. For tests.
int setOpenerWait(int milliseconds);

// Live records, or nil for references that are not (or no longer) valid.
OpaqueWindowPtr* liveWindow(WindowRef window);
OpaqueControlRef* liveControl(ControlRef control);
std::vector<WindowRef> liveWindows();        // back to front
WindowRef windowNamed(const QString& name);  // the frontmost window made from WINDOW.ui

// Keeps records alive while the toolbox handles a user action; a window disposed of meanwhile
// is freed when the outermost scope ends.
class BusyScope {
 public:
  BusyScope();
  ~BusyScope();
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// Dispatch along the target chain; eventNotHandledErr when nobody took it.
OSStatus dispatchEvent(EventRef event, OpaqueEventTargetRef* target);
OpaqueEventTargetRef* applicationTarget();
std::shared_ptr<OpaqueToolboxObjectClassRef> findObjectClass(const QString& identifier);

// Control events with the usual parameters (direct object, and where given the mouse location
// in window coordinates, the key modifiers and the part).
EventRef newControlEvent(OpaqueControlRef* control, EventKind kind);
ControlPartCode hitTestControl(OpaqueControlRef* control, Point where, UInt32 modifiers);
void drawCustomControl(OpaqueControlRef* control);
void redrawControl(OpaqueControlRef* control);
// A click counted on a control: hit, then its command unless a handler took the hit.
void controlClicked(OpaqueControlRef* control, ControlPartCode part, UInt32 modifiers);
void sendCommand(OpaqueControlRef* control, UInt32 modifiers);
// Mouse-down on a custom control, at a window location; returns when the mouse is released.
void clickCustomControl(OpaqueControlRef* control, Point where, UInt32 modifiers);
void sendActivation(OpaqueControlRef* control, bool active);
// Asks the control to focus a part (or none); the part it took, kControlFocusNoPart when the
// control has no handler for it or refuses.
ControlPartCode setFocusPart(OpaqueControlRef* control, ControlFocusPart part);
// A key typed while the control has the focus; false when nobody took it.
bool sendKey(OpaqueControlRef* control, const QKeyEvent* key);
void attachStandardControl(OpaqueControlRef* control);

// Mouse tracking: one step in the window (see TrackMouseLocation); a new click forgets
// what an earlier one left queued.
MouseTrackingResult trackOnce(OpaqueWindowPtr* window, Point* where);
void resetMouseTracking();
void noteMouse(Point where);

// A window made by the nib loader joins the window list, in front.
void registerWindow(OpaqueWindowPtr* window);

// Activation: the frontmost visible window is the active one.
void updateActivation();
void eraseToBackground(OpaqueWindowPtr* window, const Rect& r);

Rect boundsOf(const OpaqueControlRef* control);
UInt32 carbonModifiers(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiers(UInt32 modifiers);
OSType fourCharCode(const QString& text);  // padded with blanks, Latin-1 bytes
QString fourCharText(OSType code);

// Texts between Core Foundation, Mac Roman bytes and Qt.
QString toQString(CFStringRef string);
QString macRomanToQString(const char* bytes, int length);
QByteArray qStringToMacRoman(const QString& text);  // unmappable characters become '?'

// Called by the alert, picker and window code so that a test harness sees what was shown.
struct AlertRecord {
  AlertType type;
  QString headline;
  QString text;
  std::vector<std::pair<SInt16, QString>> buttons;  // number, text
  SInt16 defaultButton;
  SInt16 cancelButton;
};
// The last alert run, shown or written to standard error.
const AlertRecord* lastAlert();
void clearLastAlert();

}  // namespace tessivane::platform::toolbox
