// Controls: lookup, value, data, drawing, highlight, clicks and the standard widgets' signals.
#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "quickdraw/GrafPortPrivate.h"
#include "toolbox/Controls.h"
#include "toolbox/ToolboxPrivate.h"

namespace tb = tessivane::platform::toolbox;
using tb::ControlKind;

namespace {

// Presents Mac-style controls on top of Qt widgets. Control handles from callers are checked
// against the set of live records before use. Input comes in through Qt signals of the standard
// widgets or through the mouse, focus and key events of the custom widget, and is turned into
// Carbon events sent to the control's target. Clicks end in controlClicked, which falls back to
// the control's command when no handler takes the hit. Custom controls draw into their window's
// port, and the widget copies that image to the screen. Handlers may do away with the control they
// are called for, so liveness is tested again after a dispatch before the record is used further.
std::unordered_set<OpaqueControlRef*>& liveControls() {
  static std::unordered_set<OpaqueControlRef*> set;
  return set;
}

// True for kinds whose value and limits sit in the record. The four kinds excluded here derive
// them from the Qt widget or the kind, so the record's value and limits do not count for them.
bool storesValue(const OpaqueControlRef* c) {
  return c->kind != ControlKind::Slider && c->kind != ControlKind::CheckBox &&
         c->kind != ControlKind::RadioButton && c->kind != ControlKind::PopUp;
}

// The early return spares a redraw while the highlight stays the same. For a custom control a
// redraw sends a draw event, so handler code can run before this returns.
void setHilite(OpaqueControlRef* c, ControlPartCode part) {
  if (c->hilite == part) return;
  c->hilite = part;
  tb::redrawControl(c);
}

// Looks the pointer up without reading through it, so it can be asked about a record that has
// already been freed.
bool alive(OpaqueControlRef* c) { return tb::liveControl(c) != nullptr; }

// Pins a kept value into the range; a change redraws.
void setStoredValue(OpaqueControlRef* c, SInt32 v) {
  // The lower limit is applied first and the upper one is raised to at least the minimum, so a
  // range set in the wrong order still has a defined result: with minimum 10, maximum 5 and value
  // 7, the first step gives 10 and the second keeps it. std::clamp would be undefined for such a
  // range.
  v = std::max(v, c->minimum);
  v = std::min(v, std::max(c->minimum, c->maximum));
  if (v == c->value) return;
  c->value = v;
  tb::redrawControl(c);
}

// The one part a standard control reports for itself, as these kinds are not divided further in
// hit testing. Static text and other kinds not listed answer with the label part.
ControlPartCode standardPart(const OpaqueControlRef* c) {
  switch (c->kind) {
    case ControlKind::PushButton: return kControlButtonPart;
    case ControlKind::CheckBox: return kControlCheckBoxPart;
    case ControlKind::RadioButton: return kControlRadioButtonPart;
    case ControlKind::Slider: return kControlIndicatorPart;
    case ControlKind::PopUp: return kControlMenuPart;
    default: return kControlLabelPart;
  }
}

// Standard tracking of a custom control without a track handler: the part is highlighted
// while the mouse is over it; the result is the part when released over it, else 0.
ControlPartCode standardTrack(OpaqueControlRef* c, ControlPartCode part, UInt32 modifiers) {
  setHilite(c, part);
  // The action runs once for the press itself, before the first wait, and then after each later
  // report that finds the mouse over the part.
  if (c->action) c->action(c, part);
  ControlPartCode current = part;
  for (;;) {
    // The action, the wait and the hit test may each run code that removes the control, so c is
    // looked up again after each of them before its fields are read.
    if (!alive(c)) return kControlNoPart;
    Point where;
    MouseTrackingResult r = tb::trackOnce(c->window, &where);
    if (!alive(c)) return kControlNoPart;
    // Only the part first pressed counts as inside. If part 20 was pressed and the mouse now lies
    // over part 21 of the same control, the result is 0, just as it is outside the control.
    ControlPartCode over =
        tb::hitTestControl(c, where, modifiers) == part ? part : ControlPartCode(kControlNoPart);
    if (!alive(c)) return kControlNoPart;
    if (r == kMouseTrackingMouseUp) {
      // The highlight is taken off before the caller sends the hit, so hit handlers run with the
      // control already drawn as released.
      setHilite(c, kControlNoPart);
      return over;
    }
    if (over != current) {
      current = over;
      setHilite(c, current);
    }
    // While the mouse is off the part the action pauses; it resumes when the mouse comes back.
    if (current && c->action) c->action(c, current);
  }
}

// Steps that raise the value map to the down parts and steps that lower it to the up parts, as in
// a vertical scroll bar, where down means further on. Dragging and jumps to either end count as
// the indicator.
SInt16 sliderPartFor(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return kControlDownButtonPart;
    case QAbstractSlider::SliderSingleStepSub: return kControlUpButtonPart;
    case QAbstractSlider::SliderPageStepAdd: return kControlPageDownPart;
    case QAbstractSlider::SliderPageStepSub: return kControlPageUpPart;
    default: return kControlIndicatorPart;
  }
}

// For hits that start from a Qt signal: those signals carry no modifiers, so the keyboard state is
// read when the signal arrives.
UInt32 currentModifiers() { return tb::carbonModifiers(QGuiApplication::keyboardModifiers()); }

// The Mac character and virtual key code of a key; code 0xFFFF where the key has none here.
struct MacKey {
  char charCode;
  UInt32 keyCode;
};

// Named keys are matched by key, not by text, which keeps Return (0x0D) and Enter (0x03) apart and
// gives the arrows a character although they type none.
MacKey macKeyOf(const QKeyEvent* key) {
  switch (key->key()) {
    case Qt::Key_Return: return {0x0D, 36};
    case Qt::Key_Enter: return {0x03, 76};
    case Qt::Key_Space: return {0x20, 49};
    case Qt::Key_Escape: return {0x1B, 53};
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own. It gets the same codes as Tab, and a handler tells
    // the two apart by the shift bit in the modifiers.
    case Qt::Key_Backtab: return {0x09, 48};
    case Qt::Key_Backspace: return {0x08, 51};
    case Qt::Key_Left: return {0x1C, 123};
    case Qt::Key_Right: return {0x1D, 124};
    case Qt::Key_Up: return {0x1E, 126};
    case Qt::Key_Down: return {0x1F, 125};
    default: break;
  }
  const QByteArray text = tb::qStringToMacRoman(key->text());
  // A key whose text is not exactly one Mac Roman byte, such as a lone modifier key with empty
  // text, gets character 0.
  return {text.size() == 1 ? text[0] : '\0', 0xFFFF};
}

}  // namespace

// ---- internal ----

namespace tessivane::platform::toolbox {

// The gate for handles from outside: null and unknown pointers both give null. It compares
// addresses only, so a stale handle is not dereferenced.
OpaqueControlRef* liveControl(ControlRef control) {
  if (!control) return nullptr;
  return liveControls().count(control) ? control : nullptr;
}

// The set holds plain pointers and owns nothing. A record has to leave it no later than it is
// freed, or liveControl would vouch for a dead pointer.
void registerControl(OpaqueControlRef* c) { liveControls().insert(c); }
void unregisterControl(OpaqueControlRef* c) { liveControls().erase(c); }

// Bounds in the window's coordinates, worked out afresh from the widget on each call. Rect runs
// top, left, bottom, right: a widget at x 10, y 20, 80 wide and 24 high gives {20, 10, 44, 90}.
// Without a widget or window the result is an empty rectangle.
Rect boundsOf(const OpaqueControlRef* c) {
  if (!c->widget || !c->window || !c->window->widget) return Rect{0, 0, 0, 0};
  QPoint tl = c->widget->mapTo(c->window->widget.data(), QPoint(0, 0));
  QSize s = c->widget->size();
  return Rect{SInt16(tl.y()), SInt16(tl.x()), SInt16(tl.y() + s.height()),
              SInt16(tl.x() + s.width())};
}

// The caller owns the returned event and has to release it, directly or through askForPart. The
// direct object is the control reference itself, passed by the address of a local.
EventRef newControlEvent(OpaqueControlRef* c, EventKind kind) {
  EventRef e = nullptr;
  CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &e);
  ControlRef ref = c;
  SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof ref, &ref);
  return e;
}

namespace {

// Sends an event that the control answers with a part, and releases it; 0 when nobody did.
ControlPartCode askForPart(OpaqueControlRef* c, EventRef e) {
  // If the event already carries a part, as the one from setFocusPart does, and a handler takes it
  // without storing another, that same part is read back as the answer.
  ControlPartCode part = kControlNoPart;
  if (dispatchEvent(e, &c->target) != eventNotHandledErr)
    GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof part, nullptr,
                      &part);
  ReleaseEvent(e);
  return part;
}

}  // namespace

// Standard controls are decided by their rectangle alone, which includes the top and left edges
// but not the bottom and right ones. Custom controls are asked through an event, so handler code
// runs here and callers that go on using c check that it is still alive.
ControlPartCode hitTestControl(OpaqueControlRef* c, Point where, UInt32 modifiers) {
  if (c->kind != ControlKind::Custom) {
    Rect b = boundsOf(c);
    return PtInRect(where, &b) ? standardPart(c) : ControlPartCode(kControlNoPart);
  }
  EventRef e = newControlEvent(c, kEventControlHitTest);
  SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
  SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  return askForPart(c, e);
}

void drawCustomControl(OpaqueControlRef* c) {
  if (!c->widget || !c->window || !c->window->widget || !c->window->port) return;
  // isVisibleTo asks whether the control would show if its window did, so a control can be drawn
  // into the port before the window is on the screen, while one hidden by itself or by its parent
  // is skipped.
  if (!c->widget->isVisibleTo(c->window->widget.data())) return;
  // Outlives the saved target: windows closed while drawing are freed with the caller's port
  // current again.
  BusyScope busy;
  // Locals are destroyed in reverse order, so this has to stay below the BusyScope for the saved
  // target to come back first.
  SavedGWorld saved;
  GrafPtr port = c->window->port;
  // The window's port is made current and also passed as a parameter, so a handler may draw
  // straight away or ask the event where to draw.
  SetGWorld(port, nullptr);
  EventRef e = newControlEvent(c, kEventControlDraw);
  SetEventParameter(e, kEventParamGrafPort, typeGrafPtr, sizeof port, &port);
  dispatchEvent(e, &c->target);
  ReleaseEvent(e);
}

// The two branches differ in timing: a custom control's draw handler runs before this returns,
// while update() only asks Qt for a paint event later.
void redrawControl(OpaqueControlRef* c) {
  if (c->kind == ControlKind::Custom)
    drawCustomControl(c);
  else if (c->widget)
    c->widget->update();
}

void sendCommand(OpaqueControlRef* c, UInt32 modifiers) {
  // Empty braces zero the menu fields too, so handlers see no menu behind the command; the
  // attribute names a control as its source.
  HICommand command{};
  command.attributes = kHICommandFromControl;
  command.commandID = c->command;
  EventRef e = nullptr;
  CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
  SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
  SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  BusyScope busy;
  dispatchEvent(e, &c->target);
  ReleaseEvent(e);
}

// A hit is offered to the handlers first, and the command goes out only when none of them takes
// it. A hit handler that returns noErr therefore keeps the command from being sent; one that
// returns eventNotHandledErr lets it through.
void controlClicked(OpaqueControlRef* c, ControlPartCode part, UInt32 modifiers) {
  BusyScope busy;
  EventRef e = newControlEvent(c, kEventControlHit);
  SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
  SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  OSStatus st = dispatchEvent(e, &c->target);
  ReleaseEvent(e);
  // The order of the tests matters: alive(c) must come before c->command, since a hit handler may
  // have closed the window that holds the control.
  if (st == eventNotHandledErr && alive(c) && c->command) sendCommand(c, modifiers);
}

// Takes a press through its stages: hit test, then tracking by a handler or by standardTrack, then
// a hit if the mouse was released over a part. The call lasts as long as the tracking does.
void clickCustomControl(OpaqueControlRef* c, Point where, UInt32 modifiers) {
  BusyScope busy;
  noteMouse(where);
  // IsControlActive also requires the window to be active, so a press in an inactive window stops
  // here.
  if (!IsControlActive(c) || !c->enabled) return;
  ControlPartCode part = hitTestControl(c, where, modifiers);
  if (part == kControlNoPart || !alive(c)) return;
  resetMouseTracking();
  EventRef e = newControlEvent(c, kEventControlTrack);
  SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
  SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
  // The action goes along in the event so that a handler doing its own tracking can call it; this
  // function does not call it for such a handler.
  ControlActionUPP action = c->action;
  SetEventParameter(e, kEventParamControlAction, typeControlActionUPP, sizeof action, &action);
  OSStatus st = dispatchEvent(e, &c->target);
  // The track event already holds the pressed part, so a handler that takes it without changing
  // the part counts as a release over that part. To cancel the click it has to store
  // kControlNoPart.
  ControlPartCode released = part;
  if (!alive(c)) {
    ReleaseEvent(e);
    return;
  }
  if (st == eventNotHandledErr)
    released = standardTrack(c, part, modifiers);
  else
    GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof released,
                      nullptr, &released);
  ReleaseEvent(e);
  if (released != kControlNoPart && alive(c)) controlClicked(c, released, modifiers);
}

// Standard widgets only need repainting. A custom control gets an event if it is not hidden; a
// hidden one gets none, so its drawing should go by the state at that time.
void sendActivation(OpaqueControlRef* c, bool active) {
  if (c->kind != ControlKind::Custom) {
    if (c->widget) c->widget->update();
    return;
  }
  if (!c->widget || !c->window || !c->window->widget ||
      !c->widget->isVisibleTo(c->window->widget.data()))
    return;
  BusyScope busy;
  EventRef e = newControlEvent(c, active ? kEventControlActivate : kEventControlDeactivate);
  OSStatus st = dispatchEvent(e, &c->target);
  ReleaseEvent(e);
  // A control without a handler for the change is drawn again instead, so that its draw handler
  // can show the new state.
  if (st == eventNotHandledErr && alive(c)) drawCustomControl(c);
}

// The request may be a real part, a step to the next or previous one, or none; the handler's
// answer is what gets recorded. No part in the answer means that the control did not take the
// focus.
ControlPartCode setFocusPart(OpaqueControlRef* c, ControlFocusPart part) {
  BusyScope busy;
  EventRef e = newControlEvent(c, kEventControlSetFocusPart);
  SetEventParameter(e, kEventParamControlPart, typeControlPartCode, sizeof part, &part);
  ControlPartCode focused = askForPart(c, e);
  // Giving up the focus cannot be refused: whatever the handler answers, no part is recorded.
  if (part == kControlFocusNoPart) focused = kControlFocusNoPart;
  if (alive(c)) c->focusPart = focused;
  return focused;
}

// Returns whether some handler took the key. On false the widget ignores the Qt event, which lets
// it travel on to the window.
bool sendKey(OpaqueControlRef* c, const QKeyEvent* key) {
  BusyScope busy;
  const MacKey mac = macKeyOf(key);
  const UInt32 modifiers = carbonModifiers(key->modifiers());
  EventRef e = nullptr;
  const EventKind kind = key->isAutoRepeat() ? kEventRawKeyRepeat : kEventRawKeyDown;
  CreateEvent(nullptr, kEventClassKeyboard, kind, 0, 0, &e);
  ControlRef ref = c;
  SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof ref, &ref);
  SetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, 1, &mac.charCode);
  // Keys without a known code leave the parameter out, so a handler that asks for it gets
  // eventParameterNotFoundErr rather than a misleading number.
  if (mac.keyCode != 0xFFFF)
    SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof mac.keyCode, &mac.keyCode);
  SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
  const OSStatus st = dispatchEvent(e, &c->target);
  ReleaseEvent(e);
  return st != eventNotHandledErr;
}

void attachStandardControl(OpaqueControlRef* c) {
  // Used as the context object of the connections below: Qt drops them when it is destroyed, which
  // bounds how long the lambdas can run with their plain pointer c.
  QObject* guard = c->window->signalGuard;
  QWidget* w = c->widget;
  switch (c->kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      auto* button = static_cast<QAbstractButton*>(w);
      // Qt emits clicked for the user's clicks and for click(), but not for setChecked, so setting
      // the value from the program sends no hit.
      QObject::connect(button, &QAbstractButton::clicked, guard, [c] {
        if (!alive(c)) return;
        controlClicked(c, standardPart(c), currentModifiers());
      });
      break;
    }
    case ControlKind::Slider: {
      auto* slider = static_cast<QAbstractSlider*>(w);
      // With tracking on, valueChanged arrives throughout a drag and not only at its end, so the
      // action follows the handle live.
      slider->setTracking(true);
      // Qt emits actionTriggered before the value changes, so the part noted here is ready when
      // the valueChanged handler below reads it.
      QObject::connect(slider, &QAbstractSlider::actionTriggered, guard,
                       [c](int action) { c->lastSliderPart = sliderPartFor(action); });
      QObject::connect(slider, &QAbstractSlider::valueChanged, guard, [c] {
        // A positive settingValue means that the program itself is changing the value or a limit;
        // the action is meant for the user's changes only.
        if (!alive(c) || c->settingValue > 0 || !c->action) return;
        BusyScope busy;
        ControlPartCode part =
            c->lastSliderPart ? c->lastSliderPart : ControlPartCode(kControlIndicatorPart);
        c->action(c, part);
      });
      // A slider sends its hit once, when a dragged handle is let go, and only if it has a
      // command. Changes on the way are reported through the action.
      QObject::connect(slider, &QAbstractSlider::sliderReleased, guard, [c] {
        if (!alive(c) || !c->command) return;
        controlClicked(c, kControlIndicatorPart, currentModifiers());
      });
      break;
    }
    case ControlKind::PopUp: {
      auto* combo = static_cast<QComboBox*>(w);
      // activated comes only from a choice by the user, even of the item already shown;
      // setCurrentIndex does not emit it, so SetControl32BitValue causes no hit.
      QObject::connect(combo, qOverload<int>(&QComboBox::activated), guard, [c] {
        if (!alive(c)) return;
        controlClicked(c, kControlMenuPart, currentModifiers());
      });
      break;
    }
    // Left to itself, QLabel guesses the format and would render text that looks like markup; this
    // shows the characters as given.
    case ControlKind::StaticText: static_cast<QLabel*>(w)->setTextFormat(Qt::PlainText); break;
    default: break;
  }
}

}  // namespace tessivane::platform::toolbox

// ---- custom control widget ----

namespace tessivane::platform::toolbox {

CustomControlWidget::CustomControlWidget(QWidget* parent) : QWidget(parent) {
  // Tells Qt not to clear the background first, as paintEvent covers the whole exposed area from
  // the port image.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CustomControlWidget::paintEvent(QPaintEvent* event) {
  if (!record || !record->window || !record->window->port || !record->window->widget) return;
  QPainter painter(this);
  const QRect r = event->rect();
  // The port image covers the whole window, so the exposed area is shifted by the widget's place
  // in it: for a widget at (40, 100), the area from (0, 0) is copied from (40, 100) in the image.
  const QPoint offset = mapTo(record->window->widget.data(), QPoint(0, 0));
  painter.drawImage(r, record->window->port->image, r.translated(offset));
  if (hasFocus() && record->focusPart != kControlFocusNoPart) {
    // The focus ring is the toolbox's, on the screen only: the port keeps what the control drew.
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.drawRect(QRectF(rect()).adjusted(3, 3, -3, -3));  // pixels 2 and 3 in from the edge
  }
}

void CustomControlWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (!record) return;
  const bool backwards = event->reason() == Qt::BacktabFocusReason;
  // The control is asked for its first part in the direction of travel. If it takes none, the
  // focus moves on the same way, so Tab and Shift+Tab both pass over controls that cannot be
  // focused.
  if (setFocusPart(record, backwards ? kControlFocusPrevPart : kControlFocusNextPart) ==
      kControlFocusNoPart) {
    focusNextPrevChild(!backwards);
    return;
  }
  update();
}

void CustomControlWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // With no part recorded, as after the focus was merely passed on, the control has nothing to
  // give up and is not told.
  if (!record || record->focusPart == kControlFocusNoPart) return;
  setFocusPart(record, kControlFocusNoPart);
  update();
}

void CustomControlWidget::keyPressEvent(QKeyEvent* event) {
  // The key is sent only if the earlier tests pass, so a control without a focused part does not
  // see it.
  if (!record || record->focusPart == kControlFocusNoPart || !sendKey(record, event))
    return event->ignore();  // on to the window: Return, Enter and Escape press its buttons
  event->accept();
}

void CustomControlWidget::mousePressEvent(QMouseEvent* event) {
  if (!record || event->button() != Qt::LeftButton) return event->ignore();
  event->accept();
  // A handler may close this window during the click. The scope holds back the freeing of closed
  // windows while this widget's event is still being handled.
  BusyScope busy;
  // Qt gives the position relative to the widget, while the toolbox works in window coordinates.
  // Point takes the vertical value first, hence y before x.
  const QPoint p = mapTo(record->window->widget.data(), event->position().toPoint());
  clickCustomControl(record, Point{SInt16(p.y()), SInt16(p.x())},
                     carbonModifiers(event->modifiers()));
}

// Moves and releases of a click belong to its tracking, which takes them itself.
void CustomControlWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void CustomControlWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace tessivane::platform::toolbox

// ---- the Carbon calls ----

OSStatus GetControlByID(WindowRef inWindow, const ControlID* inID, ControlRef* outControl) {
  // Cleared before the checks, so that a caller who ignores the error finds null and not an old
  // handle.
  if (outControl) *outControl = nullptr;
  auto* win = tb::liveWindow(inWindow);
  if (!win || !inID || !outControl) return paramErr;
  // If two controls share an ID, the first in the window's list is returned.
  for (auto& c : win->controls) {
    if (c->id.signature == inID->signature && c->id.id == inID->id) {
      *outControl = c.get();
      return noErr;
    }
  }
  return errUnknownControl;
}

WindowRef GetControlOwner(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  return c ? c->window : nullptr;
}

OSStatus GetControlCommandID(ControlRef inControl, UInt32* outCommandID) {
  auto* c = tb::liveControl(inControl);
  if (!c || !outCommandID) return paramErr;
  *outCommandID = c->command;
  return noErr;
}

EventTargetRef GetControlEventTarget(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  // The target is part of the control's record, so the pointer is good only as long as the control
  // lives.
  return c ? &c->target : nullptr;
}

// Reads the value where it is kept for the kind: in the Qt widget for the four interactive kinds,
// otherwise in the record. A dead control or a missing widget gives 0.
SInt32 GetControl32BitValue(ControlRef theControl) {
  auto* c = tb::liveControl(theControl);
  if (!c) return 0;
  switch (c->kind) {
    case ControlKind::Slider:
      return c->widget ? static_cast<QAbstractSlider*>(c->widget.data())->value() : 0;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      auto* b = static_cast<QAbstractButton*>(c->widget.data());
      if (!b) return 0;
      if (auto* box = qobject_cast<QCheckBox*>(b)) {
        Qt::CheckState s = box->checkState();
        // A mixed check box is 2, matching the maximum that GetControl32BitMaximum gives for a
        // tristate box.
        return s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0;
      }
      return b->isChecked() ? 1 : 0;
    }
    case ControlKind::PopUp:
      // Menu items count from 1 here and from 0 in Qt. With nothing selected Qt answers -1, which
      // becomes 0.
      return c->widget ? static_cast<QComboBox*>(c->widget.data())->currentIndex() + 1 : 0;
    default: return c->value;
  }
}

void SetControl32BitValue(ControlRef theControl, SInt32 newValue) {
  auto* c = tb::liveControl(theControl);
  if (!c) return;
  if (storesValue(c)) return setStoredValue(c, newValue);
  if (!c->widget) return;
  // Qt emits valueChanged from inside the setter, so the count is up while the signal runs and the
  // action is not called. A count, unlike a flag, also holds when such calls are nested.
  ++c->settingValue;
  switch (c->kind) {
    case ControlKind::Slider:
      static_cast<QAbstractSlider*>(c->widget.data())->setValue(newValue);
      break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      auto* b = static_cast<QAbstractButton*>(c->widget.data());
      auto* box = qobject_cast<QCheckBox*>(b);
      // A box without a mixed state treats 2 like any other positive value and is simply checked.
      if (box && box->isTristate() && newValue >= 2)
        box->setCheckState(Qt::PartiallyChecked);
      else
        b->setChecked(newValue > 0);
      break;
    }
    case ControlKind::PopUp: {
      auto* combo = static_cast<QComboBox*>(c->widget.data());
      // Out-of-range values go to the nearest item: with 3 items, 7 selects index 2 and 0 selects
      // index 0. An empty menu is left alone, as std::clamp needs a lower bound that does not
      // exceed the upper.
      if (combo->count() > 0) combo->setCurrentIndex(std::clamp(newValue, 1, combo->count()) - 1);
      break;
    }
    default: break;
  }
  --c->settingValue;
}

SInt32 GetControl32BitMinimum(ControlRef theControl) {
  auto* c = tb::liveControl(theControl);
  if (!c) return 0;
  switch (c->kind) {
    case ControlKind::Slider:
      return c->widget ? static_cast<QAbstractSlider*>(c->widget.data())->minimum() : 0;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: return 0;
    case ControlKind::PopUp: return 1;
    default: return c->minimum;
  }
}

SInt32 GetControl32BitMaximum(ControlRef theControl) {
  auto* c = tb::liveControl(theControl);
  if (!c) return 0;
  switch (c->kind) {
    case ControlKind::Slider:
      return c->widget ? static_cast<QAbstractSlider*>(c->widget.data())->maximum() : 0;
    case ControlKind::CheckBox: {
      auto* box = qobject_cast<QCheckBox*>(c->widget.data());
      return box && box->isTristate() ? 2 : 1;
    }
    case ControlKind::RadioButton: return 1;
    case ControlKind::PopUp:
      // The maximum is the number of items, so an empty menu has maximum 0 while its minimum is
      // still 1.
      return c->widget ? static_cast<QComboBox*>(c->widget.data())->count() : 0;
    default: return c->maximum;
  }
}

namespace {

enum class Limit { minimum, maximum };

void setLimit(ControlRef theControl, Limit which, SInt32 limit) {
  auto* c = tb::liveControl(theControl);
  if (!c) return;
  if (c->kind == ControlKind::Slider) {
    if (!c->widget) return;
    auto* slider = static_cast<QAbstractSlider*>(c->widget.data());
    // A new limit can push the slider's value along and so emit valueChanged: lowering the maximum
    // to 50 moves a value of 80 to 50. The count keeps that from calling the action.
    ++c->settingValue;
    if (which == Limit::minimum)
      slider->setMinimum(limit);
    else
      slider->setMaximum(limit);
    --c->settingValue;
    return;
  }
  if (!storesValue(c)) return;  // fixed by the kind
  (which == Limit::minimum ? c->minimum : c->maximum) = limit;
  // Pins the kept value again under the new limit, with a redraw only if it moves.
  setStoredValue(c, c->value);
}

}  // namespace

void SetControl32BitMinimum(ControlRef theControl, SInt32 newMinimum) {
  setLimit(theControl, Limit::minimum, newMinimum);
}

void SetControl32BitMaximum(ControlRef theControl, SInt32 newMaximum) {
  setLimit(theControl, Limit::maximum, newMaximum);
}

OSErr SetControlData(ControlRef inControl, ControlPartCode, ResType inTagName, Size inSize,
                     const void* inData) {
  auto* c = tb::liveControl(inControl);
  // Size 0 is accepted even with a null pointer and sets an empty text; a null pointer with any
  // other size is refused.
  if (!c || inSize < 0 || (inSize && !inData)) return paramErr;
  if (inTagName != kControlStaticTextTextTag) return errDataNotSupported;
  const auto* bytes = static_cast<const char*>(inData);
  const QString text = tb::macRomanToQString(bytes, int(inSize));
  QWidget* w = c->widget;
  if (auto* label = qobject_cast<QLabel*>(w))
    label->setText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    edit->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(w))
    button->setText(text);
  else
    c->text = QByteArray(bytes, qsizetype(inSize));
  return noErr;
}

namespace {

QByteArray controlText(OpaqueControlRef* c) {
  QWidget* w = c->widget;
  if (auto* label = qobject_cast<QLabel*>(w)) return tb::qStringToMacRoman(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return tb::qStringToMacRoman(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w))
    return tb::qStringToMacRoman(button->text());
  return c->text;
}

}  // namespace

OSErr GetControlData(ControlRef inControl, ControlPartCode, ResType inTagName, Size inBufferSize,
                     void* inBuffer, Size* outActualSize) {
  auto* c = tb::liveControl(inControl);
  if (!c) return paramErr;
  if (inTagName != kControlStaticTextTextTag) return errDataNotSupported;
  const QByteArray bytes = controlText(c);
  // The full length is reported even if less is copied, so a caller can pass a nil buffer first to
  // learn the size. With 12 bytes of text and a buffer of 5, five bytes are copied, 12 is reported
  // and the result is noErr. No terminating zero is added.
  if (outActualSize) *outActualSize = Size(bytes.size());
  if (inBuffer && inBufferSize > 0)
    std::memcpy(inBuffer, bytes.constData(), std::min<std::size_t>(inBufferSize, bytes.size()));
  return noErr;
}

OSStatus SetControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag,
                            UInt32 propertySize, const void* propertyData) {
  auto* c = tb::liveControl(control);
  if (!c || (propertySize && !propertyData)) return paramErr;
  // The data is copied, so the caller's buffer may go afterwards. An existing property with the
  // same creator and tag is replaced, and one of size 0 still counts as present.
  c->properties[{propertyCreator, propertyTag}] =
      QByteArray(static_cast<const char*>(propertyData), qsizetype(propertySize));
  return noErr;
}

OSStatus GetControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag,
                            UInt32 bufferSize, UInt32* actualSize, void* propertyBuffer) {
  auto* c = tb::liveControl(control);
  if (!c) return paramErr;
  auto it = c->properties.find({propertyCreator, propertyTag});
  if (it == c->properties.end()) return kControlPropertyNotFoundErr;
  // As in GetControlData, the full size is given even when the buffer takes only part of the data.
  if (actualSize) *actualSize = UInt32(it->second.size());
  if (propertyBuffer && bufferSize)
    std::memcpy(propertyBuffer, it->second.constData(),
                std::min<std::size_t>(bufferSize, it->second.size()));
  return noErr;
}

OSStatus RemoveControlProperty(ControlRef control, OSType propertyCreator, OSType propertyTag) {
  auto* c = tb::liveControl(control);
  if (!c) return paramErr;
  if (!c->properties.erase({propertyCreator, propertyTag})) return kControlPropertyNotFoundErr;
  return noErr;
}

void Draw1Control(ControlRef theControl) {
  if (auto* c = tb::liveControl(theControl)) tb::redrawControl(c);
}

void ShowControl(ControlRef inControl) { SetControlVisibility(inControl, true, true); }
void HideControl(ControlRef inControl) { SetControlVisibility(inControl, false, true); }

Boolean IsControlVisible(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  // isHidden reflects the control's own setting, so a control in a window not yet on the screen
  // still counts as visible.
  return c && c->widget && !c->widget->isHidden();
}

OSErr SetControlVisibility(ControlRef inControl, Boolean inIsVisible, Boolean inDoDraw) {
  auto* c = tb::liveControl(inControl);
  if (!c || !c->widget) return paramErr;
  if (bool(inIsVisible) == !c->widget->isHidden()) return noErr;
  if (inIsVisible) {
    c->widget->setVisible(true);
    // A custom control's picture lives in the window's port, so it has to be drawn there; standard
    // widgets paint themselves once shown.
    if (inDoDraw && c->kind == ControlKind::Custom) tb::drawCustomControl(c);
  } else {
    // Has to be read before the widget is hidden, as isVisibleTo would be false afterwards.
    const bool wasShown =
        c->window && c->window->widget && c->widget->isVisibleTo(c->window->widget.data());
    c->widget->setVisible(false);
    if (wasShown && c->kind == ControlKind::Custom)
      tb::eraseToBackground(c->window, tb::boundsOf(c));
  }
  return noErr;
}

Rect* GetControlBounds(ControlRef control, Rect* bounds) {
  if (!bounds) return bounds;
  auto* c = tb::liveControl(control);
  *bounds = c ? tb::boundsOf(c) : Rect{0, 0, 0, 0};
  return bounds;
}

// The first state that applies wins: inactive, then disabled, then pressed. A disabled control in
// an inactive window therefore reports inactive.
ControlPartCode GetControlHilite(ControlRef control) {
  auto* c = tb::liveControl(control);
  if (!c) return kControlNoPart;
  if (!IsControlActive(c)) return kControlInactivePart;
  if (!c->enabled) return kControlDisabledPart;
  // Standard widgets keep their pressed state in Qt, so it is asked for there; the record's
  // highlight serves the rest.
  if (auto* b = qobject_cast<QAbstractButton*>(c->widget.data()); b && b->isDown())
    return standardPart(c);
  if (auto* s = qobject_cast<QAbstractSlider*>(c->widget.data()); s && s->isSliderDown())
    return kControlIndicatorPart;
  return c->hilite;
}

OSErr ActivateControl(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  if (!c) return paramErr;
  if (c->active) return noErr;
  // The control's own flag is kept apart from the window's. In an inactive window only the flag
  // changes and no event is sent, since IsControlActive needs both and its answer stays false.
  c->active = true;
  if (c->window && c->window->active) tb::sendActivation(c, true);
  return noErr;
}

OSErr DeactivateControl(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  if (!c) return paramErr;
  if (!c->active) return noErr;
  c->active = false;
  if (c->window && c->window->active) tb::sendActivation(c, false);
  return noErr;
}

Boolean IsControlActive(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  return c && c->active && c->window && c->window->active;
}

OSStatus EnableControl(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  if (!c) return paramErr;
  if (c->enabled) return noErr;
  c->enabled = true;
  if (c->widget) c->widget->setEnabled(true);
  // Redrawn after the flag is set, so that a custom control's draw handler already sees the new
  // state through GetControlHilite.
  tb::redrawControl(c);
  return noErr;
}

OSStatus DisableControl(ControlRef inControl) {
  auto* c = tb::liveControl(inControl);
  if (!c) return paramErr;
  if (!c->enabled) return noErr;
  c->enabled = false;
  if (c->widget) c->widget->setEnabled(false);
  tb::redrawControl(c);
  return noErr;
}

OSStatus GetKeyboardFocus(WindowRef inWindow, ControlRef* outControl) {
  if (outControl) *outControl = nullptr;
  auto* win = tb::liveWindow(inWindow);
  if (!win || !outControl) return paramErr;
  for (auto& c : win->controls) {
    if (c->widget && c->widget->hasFocus() &&
        (c->kind != ControlKind::Custom || c->focusPart != kControlFocusNoPart)) {
      *outControl = c.get();
      break;
    }
  }
  return noErr;
}

OSStatus HIViewSimulateClick(ControlRef inView, ControlPartCode inPartToClick, UInt32 inModifiers,
                             ControlPartCode* outPartClicked) {
  if (outPartClicked) *outPartClicked = kControlNoPart;
  auto* c = tb::liveControl(inView);
  if (!c) return paramErr;
  // A click on an inactive or disabled control is no error either; it has no effect and the part
  // stays kControlNoPart.
  if (!IsControlActive(c) || !c->enabled) return noErr;
  tb::BusyScope busy;
  if (outPartClicked) *outPartClicked = inPartToClick;
  if (auto* button = qobject_cast<QAbstractButton*>(c->widget.data())) {
    // click() changes the button's state and emits clicked, whose connection already calls
    // controlClicked. Calling it here as well would send the hit twice.
    button->click();
    return noErr;
  }
  // Other controls get the hit directly, without hit testing or tracking.
  tb::controlClicked(c, inPartToClick, inModifiers);
  return noErr;
}

ControlActionUPP NewControlActionUPP(ControlActionProcPtr userRoutine) { return userRoutine; }

void SetControlAction(ControlRef theControl, ControlActionUPP actionProc) {
  // standardTrack reads the action anew for each call, so a change made during tracking takes
  // effect at once there.
  if (auto* c = tb::liveControl(theControl)) c->action = actionProc;
}
