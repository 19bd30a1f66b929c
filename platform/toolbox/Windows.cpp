// Windows: records, activation, modal loops, mouse tracking and the window widget.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_set>

#include "quickdraw/GrafPortPrivate.h"
#include "toolbox/IBCarbonRuntime.h"
#include "toolbox/MacWindows.h"
#include "toolbox/ToolboxPrivate.h"

namespace tb = tessivane::platform::toolbox;
using tb::WindowWidget;

namespace {

// Keeps the list of live windows and what hangs on it: which one is active, which one takes input
// during a modal loop, and when a record is freed. The Carbon calls look a reference up in
// gWindows before following it. DisposeWindow takes a window off the lists at once, but while a
// BusyScope is open its record waits in gPendingFree, so code further up the stack can still use
// it. Modal loops push their window on gModalStack, which ModalFilter consults, and mouse events
// caught by MouseTracker are handed out one by one through trackOnce.
bool gOffscreenDriven = false;
std::vector<OpaqueWindowPtr*> gWindows;  // back to front
// Innermost last. A window appears once for each of its running loops.
std::vector<OpaqueWindowPtr*> gModalStack;
// Number of open BusyScopes; records are freed directly only at zero.
int gBusy = 0;
std::vector<OpaqueWindowPtr*> gPendingFree;
// Last known mouse position in window coordinates, reported when there is no new event to take one
// from.
Point gLastMouse{0, 0};

// Frees the record, its controls and its port, but not the widget, which DisposeWindow deals with.
// The port's callback holds a pointer to the record, so it is cut before the port is destroyed.
void freeWindowRecord(OpaqueWindowPtr* win) {
  win->controls.clear();
  if (win->port) {
    win->port->onChanged = nullptr;
    tessivane::platform::quickdraw::destroyPort(win->port);
  }
  delete win;
}

// Refuses input to every toolbox window but the one whose modal loop is innermost. Windows that
// are not the toolbox's (alerts, pickers, pop-up menus) are Qt's own business.
class ModalFilter : public QObject {
 public:
  // Returning true swallows the event. Only input and close requests are held back; painting,
  // timers and the rest still reach blocked windows.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (gModalStack.empty()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
      case QEvent::Close: break;
      default: return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    // A dynamic_cast because WindowWidget declares no Q_OBJECT, which qobject_cast would need. A
    // window without a record has been disposed of and is left to Qt.
    auto* top = dynamic_cast<WindowWidget*>(widget->window());
    if (!top || !top->record) return false;
    return top->record != gModalStack.back();
  }
};

ModalFilter* modalFilter() {
  // Installed once, on the first modal loop, and idle while gModalStack is empty. It needs an
  // application object, which hasDisplay has confirmed by then.
  static ModalFilter* filter = [] {
    auto* f = new ModalFilter;
    f->setParent(qApp);  // goes with the application object
    qApp->installEventFilter(f);
    return f;
  }();
  return filter;
}

Point toPoint(QPoint p) {
  // QuickDraw coordinates have 16 bits: 40000 becomes 32767 here, where a plain cast would wrap it
  // to -25536. Point takes the vertical value first.
  auto clamp16 = [](int v) { return SInt16(std::clamp(v, -32768, 32767)); };
  return Point{clamp16(p.y()), clamp16(p.x())};
}

bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
         key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

// Catches the mouse events of one tracking step; events that arrive while the caller is
// busy between two steps wait in the queue.
class MouseTracker : public QObject {
 public:
  struct Sample {
    Point where;
    MouseTrackingResult result;
  };
  OpaqueWindowPtr* window = nullptr;
  QEventLoop* loop = nullptr;
  std::deque<Sample> queue;

  // Sees the events of the whole application while a step waits. Those it records are swallowed,
  // so the widget under the mouse does not react to them as well.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !window || !window->widget) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        QWidget* top = window->widget;
        // The mouse may be over another top-level window, which shares no parent with this one;
        // its position then goes through screen coordinates.
        QPoint p = widget->window() == top ? widget->mapTo(top, me->position().toPoint())
                                           : top->mapFromGlobal(me->globalPosition().toPoint());
        MouseTrackingResult r = kMouseTrackingMouseMoved;
        // A double click counts as another mouse-down, and a move counts as a drag only while some
        // button is held.
        if (event->type() == QEvent::MouseButtonRelease)
          r = kMouseTrackingMouseUp;
        else if (event->type() != QEvent::MouseMove)
          r = kMouseTrackingMouseDown;
        else if (me->buttons() != Qt::NoButton)
          r = kMouseTrackingMouseDragged;
        push({toPoint(p), r});
        return true;
      }
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (isModifierKey(static_cast<QKeyEvent*>(event)->key())) {
          // Key events carry no mouse position, so the last known one is used.
          push({gLastMouse, kMouseTrackingKeyModifiersChanged});
          return true;
        }
        return false;
      default: return false;
    }
  }

  void push(Sample s) {
    gLastMouse = s.where;
    queue.push_back(s);
    // Wakes trackOnce. More samples may be queued before its loop returns; they stay for the next
    // steps.
    if (loop) loop->exit(0);
  }
};

MouseTracker& tracker() {
  static MouseTracker* t = [] {
    auto* m = new MouseTracker;
    m->setParent(qApp);
    return m;
  }();
  return *t;
}

}  // namespace

namespace tessivane::platform::toolbox {

bool hasDisplay() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Qt widgets may only be used on the application's own thread, so other threads are told there
  // is no display.
  if (!app || QThread::currentThread() != app->thread()) return false;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
    return gOffscreenDriven;
  return true;
}

void setOffscreenDriven(bool driven) { gOffscreenDriven = driven; }

OpaqueWindowPtr* liveWindow(WindowRef window) {
  if (!window) return nullptr;
  // Compares pointers without following the one passed in, so even a reference to a freed record
  // can be checked.
  auto it = std::find(gWindows.begin(), gWindows.end(), window);
  return it == gWindows.end() ? nullptr : *it;
}

std::vector<WindowRef> liveWindows() { return {gWindows.begin(), gWindows.end()}; }

WindowRef windowNamed(const QString& name) {
  // Several windows can come from the same description; walking from the end finds the frontmost.
  for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it)
    if ((*it)->name == name) return *it;
  return nullptr;
}

BusyScope::BusyScope() { ++gBusy; }

BusyScope::~BusyScope() {
  // Only the outermost scope frees. The list is swapped out first, so anything added to
  // gPendingFree meanwhile does not disturb the loop.
  if (--gBusy > 0) return;
  std::vector<OpaqueWindowPtr*> pending;
  pending.swap(gPendingFree);
  for (auto* win : pending) freeWindowRecord(win);
}

void updateActivation() {
  OpaqueWindowPtr* front = nullptr;
  // Hidden windows are passed over, so the active window need not be the last in the list.
  for (auto it = gWindows.rbegin(); it != gWindows.rend(); ++it) {
    if ((*it)->widget && (*it)->widget->isVisible()) {
      front = *it;
      break;
    }
  }
  // Deactivate first, so that at most one window is active at any moment.
  for (bool activating : {false, true}) {
    // Runs over a copy, so a change to gWindows during the activation calls does not upset the
    // iteration. If B was active and A is now in front, the first pass turns B off and the second
    // turns A on.
    for (auto* win : std::vector<OpaqueWindowPtr*>(gWindows)) {
      bool should = win == front;
      if (should != activating || win->active == should) continue;
      // Set before the controls are told, so that IsWindowActive already gives the new answer
      // during those calls.
      win->active = should;
      for (auto& c : win->controls) sendActivation(c.get(), should);
    }
  }
}

void eraseToBackground(OpaqueWindowPtr* window, const Rect& r) {
  if (!window || !window->port) return;
  quickdraw::writablePixels(window->port);
  QPainter painter(&window->port->image);
  painter.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top),
                   QColor(quickdraw::toQRgb(window->port->backColor)));
  // The painter must let go of the image before anyone is told of the change and may read it.
  painter.end();
  quickdraw::notifyChanged(window->port, r);
}

// Called by the nib loader once a window is complete.
void registerWindow(OpaqueWindowPtr* window) {
  // Completes the chain from control to window to application, so events the window does not take
  // can go on to the application's handlers.
  window->target.parent = applicationTarget();
  gWindows.push_back(window);
}

void resetMouseTracking() { tracker().queue.clear(); }

// Returns the oldest queued sample, or runs a local event loop until one arrives. If the window
// goes away first, it reports a mouse-up at the last known position, so that a caller tracking
// until release comes to an end.
MouseTrackingResult trackOnce(OpaqueWindowPtr* window, Point* where) {
  MouseTracker& t = tracker();
  if (t.queue.empty()) {
    QEventLoop loop;
    QPointer<WindowWidget> widget = window->widget;
    QMetaObject::Connection gone =
        QObject::connect(widget, &QObject::destroyed, &loop, [&loop] { loop.exit(0); });
    // Tracking can start again from a handler run inside this loop; the outer step's window and
    // loop are put back afterwards.
    OpaqueWindowPtr* savedWindow = t.window;
    QEventLoop* savedLoop = t.loop;
    t.window = window;
    t.loop = &loop;
    qApp->installEventFilter(&t);
    // Stop when the window is disposed of or hidden meanwhile.
    while (t.queue.empty() && liveWindow(window) && widget && widget->isVisible()) {
      // The loop can be ended without a sample, as DisposeWindow does, so the conditions are
      // tested again after each run.
      loop.exec();
    }
    qApp->removeEventFilter(&t);
    QObject::disconnect(gone);
    t.window = savedWindow;
    t.loop = savedLoop;
    if (t.queue.empty()) {
      *where = gLastMouse;
      return kMouseTrackingMouseUp;
    }
  }
  MouseTracker::Sample s = t.queue.front();
  t.queue.pop_front();
  // The release ends the gesture; anything queued behind it must not leak into the next one.
  if (s.result == kMouseTrackingMouseUp) t.queue.clear();
  *where = s.where;
  return s.result;
}

void noteMouse(Point where) { gLastMouse = where; }

}  // namespace tessivane::platform::toolbox

// ---- window widget ----

namespace tessivane::platform::toolbox {

WindowWidget::WindowWidget(QWidget* parent) : QWidget(parent) {
  // The port's image covers the widget, so Qt need not erase the background before each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void WindowWidget::paintEvent(QPaintEvent* event) {
  if (!record || !record->port) return;
  QPainter painter(this);
  const QRect r = event->rect();
  // Port and window share the origin 0, 0, so the same rectangle serves as source and target.
  painter.drawImage(r, record->port->image, r);
}

namespace {

// Finds the button a key or the close box stands for, skipping hidden and disabled ones. For OK,
// the default button wins wherever it is in the list; otherwise the first with the OK command is
// used.
OpaqueControlRef* buttonFor(OpaqueWindowPtr* win, bool cancel) {
  OpaqueControlRef* byCommand = nullptr;
  for (auto& c : win->controls) {
    auto* button = qobject_cast<QPushButton*>(c->widget.data());
    if (!button || !button->isVisible() || !button->isEnabled()) continue;
    if (cancel) {
      if (c->command == kHICommandCancel) return c.get();
    } else {
      if (button->isDefault()) return c.get();
      if (!byCommand && c->command == kHICommandOK) byCommand = c.get();
    }
  }
  return byCommand;
}

}  // namespace

void WindowWidget::closeEvent(QCloseEvent* event) {
  // Refused in every case: closing is up to the handlers, which may call DisposeWindow.
  event->ignore();
  if (!record) return;
  BusyScope busy;
  OpaqueWindowPtr* win = record;
  EventRef e = nullptr;
  CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, 0, &e);
  WindowRef ref = win;
  SetEventParameter(e, kEventParamDirectObject, typeWindowRef, sizeof ref, &ref);
  OSStatus st = dispatchEvent(e, &win->target);
  ReleaseEvent(e);
  // Any result but eventNotHandledErr means a handler took the request. The window may also have
  // been disposed of during the dispatch, and then its controls must not be clicked.
  if (st != eventNotHandledErr || !liveWindow(win)) return;
  if (OpaqueControlRef* cancel = buttonFor(win, true))
    qobject_cast<QPushButton*>(cancel->widget.data())->click();
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
  if (!record) return QWidget::keyPressEvent(event);
  const int key = event->key();
  // Qt's Control stands for Command, so this is Escape or Command-period.
  bool cancel = key == Qt::Key_Escape ||
                (key == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier));
  // Enter on the numeric pad carries the keypad flag, which must not count as a modifier here.
  bool ok = (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            !(event->modifiers() & ~Qt::KeypadModifier);
  if (cancel || ok) {
    // The click may dispose of this window. With the scope open its widget goes through
    // deleteLater, so the event can still be finished afterwards.
    BusyScope busy;
    if (OpaqueControlRef* c = buttonFor(record, cancel)) {
      qobject_cast<QPushButton*>(c->widget.data())->click();
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tessivane::platform::toolbox

// ---- the Carbon calls ----

void ShowWindow(WindowRef window) {
  auto* win = tb::liveWindow(window);
  if (!win || !win->widget || win->widget->isVisible()) return;
  bool wasActive = win->active;
  win->widget->show();
  tb::updateActivation();
  if (win->active != wasActive) return;  // activation drew the controls
  // Reached when the window's active state did not change, for example when it is shown behind
  // another visible one; its custom controls are then drawn here.
  for (auto& c : win->controls)
    if (c->kind == tb::ControlKind::Custom) tb::drawCustomControl(c.get());
}

Boolean IsWindowVisible(WindowRef window) {
  auto* win = tb::liveWindow(window);
  return win && win->widget && win->widget->isVisible();
}

void BringToFront(WindowRef window) {
  auto* win = tb::liveWindow(window);
  if (!win) return;
  // The lookup above has found the window in the list, so find cannot return the end.
  gWindows.erase(std::find(gWindows.begin(), gWindows.end(), win));
  gWindows.push_back(win);
  if (win->widget) win->widget->raise();
  tb::updateActivation();
}

void SelectWindow(WindowRef window) {
  BringToFront(window);
  // Looked up again because the window may have been disposed of during the activation in
  // BringToFront.
  auto* win = tb::liveWindow(window);
  if (win && win->widget && win->widget->isVisible()) win->widget->activateWindow();
}

Boolean IsWindowActive(WindowRef window) {
  auto* win = tb::liveWindow(window);
  return win && win->active;
}

void DisposeWindow(WindowRef window) {
  auto* win = tb::liveWindow(window);
  if (!win) return;
  win->disposed = true;
  // Ends every modal loop of this window, nested ones included, so that each
  // RunAppModalLoopForWindow can return.
  for (QEventLoop* loop : win->modalLoops) loop->exit(0);
  if (tracker().window == win && tracker().loop) tracker().loop->exit(0);
  // Done now and not when the loops unwind, so the other windows take input again at once.
  gModalStack.erase(std::remove(gModalStack.begin(), gModalStack.end(), win), gModalStack.end());
  gWindows.erase(std::find(gWindows.begin(), gWindows.end(), win));

  // The port is about to be destroyed and must not stay the current one.
  GrafPtr current = nullptr;
  GetPort(&current);
  if (current == win->port) SetGWorld(nullptr, nullptr);

  delete win->signalGuard;  // no more signals from the widgets into the toolbox
  win->signalGuard = nullptr;
  // With deleteLater the widgets can outlive the control records, so their pointers back are
  // cleared.
  for (auto& c : win->controls) {
    if (auto* custom = dynamic_cast<tb::CustomControlWidget*>(c->widget.data()))
      custom->record = nullptr;
  }
  if (win->widget) {
    win->widget->record = nullptr;
    win->widget->hide();
    // Deleted directly only when no toolbox action and no event loop is running; otherwise one of
    // the widget's own event handlers may still be on the stack.
    if (gBusy == 0 && QThread::currentThread()->loopLevel() == 0)
      delete win->widget.data();
    else
      win->widget->deleteLater();
  }
  if (win->port) win->port->onChanged = nullptr;
  // The window is off the list by now, so the next visible one becomes active.
  tb::updateActivation();
  if (gBusy > 0)
    gPendingFree.push_back(win);
  else
    freeWindowRecord(win);
}

CGrafPtr GetWindowPort(WindowRef window) {
  auto* win = tb::liveWindow(window);
  return win ? win->port : nullptr;
}

WindowRef GetWindowFromPort(CGrafPtr port) {
  if (!port) return nullptr;
  for (auto* win : gWindows)
    if (win->port == port) return win;
  return nullptr;
}

EventTargetRef GetWindowEventTarget(WindowRef inWindow) {
  auto* win = tb::liveWindow(inWindow);
  return win ? &win->target : nullptr;
}

OSStatus RunAppModalLoopForWindow(WindowRef inWindow) {
  auto* win = tb::liveWindow(inWindow);
  if (!win) return errInvalidWindowRef;
  if (!tb::hasDisplay()) return appIsDaemon;
  tb::BusyScope busy;  // the record outlives a disposal from inside the loop
  modalFilter();
  QEventLoop loop;
  win->modalLoops.push_back(&loop);
  gModalStack.push_back(win);
  // Returns after QuitAppModalLoopForWindow or DisposeWindow has ended this loop.
  loop.exec(QEventLoop::DialogExec);
  win->modalLoops.erase(std::remove(win->modalLoops.begin(), win->modalLoops.end(), &loop),
                        win->modalLoops.end());
  // Removes only the innermost entry: from A, B, A the last A goes. DisposeWindow may already have
  // removed them all, hence the test. The base of the next reverse position points at the same
  // element.
  auto it = std::find(gModalStack.rbegin(), gModalStack.rend(), win);
  if (it != gModalStack.rend()) gModalStack.erase(std::next(it).base());
  return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef inWindow) {
  auto* win = tb::liveWindow(inWindow);
  if (!win) return errInvalidWindowRef;
  if (win->modalLoops.empty()) return windowWrongStateErr;
  // Ends only the window's innermost loop, once the current handler returns. If another window's
  // loop runs inside it, that one has to finish first.
  win->modalLoops.back()->exit(0);
  return noErr;
}

OSStatus TrackMouseLocation(GrafPtr inPort, Point* outPt, MouseTrackingResult* outResult) {
  // Both results are filled in even on failure, with the last position and a mouse-up, so a caller
  // waiting for the release does not spin.
  Point where = gLastMouse;
  MouseTrackingResult result = kMouseTrackingMouseUp;
  OSStatus status = noErr;
  GrafPtr port = inPort;
  if (!port) GetPort(&port);
  auto* win = tb::liveWindow(GetWindowFromPort(port));
  if (!win || !tb::hasDisplay() || !win->widget || !win->widget->isVisible()) {
    status = paramErr;
  } else {
    tb::BusyScope busy;
    result = tb::trackOnce(win, &where);
  }
  if (outPt) *outPt = where;
  if (outResult) *outResult = result;
  return status;
}
