/*
 * Drives toolbox windows from a test and reads back what they show. A Script queues steps; once
 * started, timers run them one by one from whatever event loop is active, so later steps still
 * arrive while an earlier one sits inside a modal or tracking loop. Mouse and key steps go to Qt's
 * window-system entry points, while alerts and colour pickers are awaited and answered through
 * their buttons. The held buttons and the event time are shared by all scripts in the process. A
 * watchdog ends a script that gets stuck by closing or quitting the loops it may be waiting in.
 */
#include "support/ToolboxHarness.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "quickdraw/GrafPortPrivate.h"
#include "support/SliderThumb.h"
#include "toolbox/ToolboxPrivate.h"

namespace tb = tessivane::platform::toolbox;

namespace tbtest {

namespace {

// Set by echoAlerts; the answerAlert step looks at it when it runs, not when it is queued.
bool gEcho = false;

// A window that is gone or hidden fails the test and gives nullptr; the callers then leave out the
// input, and the script goes on with its next step.
QWindow* handleOf(WindowRef window) {
  OpaqueWindowPtr* win = tb::liveWindow(window);
  if (!win || !win->widget || !win->widget->isVisible()) {
    ADD_FAILURE() << "scripted input for a window that is not shown";
    return nullptr;
  }
  return win->widget->windowHandle();
}

QPoint qpoint(Point p) { return QPoint(p.h, p.v); }

// Input as the window system gives it, delivered at once, without the extra round of event
// processing that QTest adds (which would run the next step before the loop that took this
// one has seen it).
Qt::MouseButtons gButtons;
// In milliseconds, for mouse events only. A click at the start presses at 1 and releases at 2, and
// the next press comes at 1002, beyond the usual double-click interval.
int gTimestamp = 1;

// gButtons is updated before the event is sent, since Qt expects the state after the change: a
// press includes the left button, a release no longer does. Moves in between carry the held button
// from here, which makes them drags.
void mouse(QWindow* w, QEvent::Type type, Point where, UInt32 modifiers) {
  const QPointF local = qpoint(where);
  const QPointF global = w->mapToGlobal(qpoint(where));
  Qt::MouseButton button = Qt::NoButton;
  if (type == QEvent::MouseButtonPress) {
    button = Qt::LeftButton;
    gButtons |= Qt::LeftButton;
  } else if (type == QEvent::MouseButtonRelease) {
    button = Qt::LeftButton;
    gButtons &= ~Qt::LeftButton;
  }
  qt_handleMouseEvent(w, local, global, gButtons, button, type, tb::qtModifiers(modifiers),
                      gTimestamp);
  gTimestamp += type == QEvent::MouseButtonRelease ? 1000 : 1;  // never a double click
}

// The text is derived from the key code: Qt::Key_A is 0x41 and gives "a", in lower case whatever
// the modifiers. Keys outside the printable range, such as the arrows, carry no text.
void keyboard(QWindow* w, QEvent::Type type, int key, UInt32 modifiers) {
  QString text;
  if (key == Qt::Key_Return || key == Qt::Key_Enter)
    text = QStringLiteral("\r");
  else if (key == Qt::Key_Escape)
    text = QString(QChar(0x1B));
  else if (key >= 0x20 && key < 0x7F)
    text = QString(QChar(key)).toLower();
  qt_handleKeyEvent(w, type, key, tb::qtModifiers(modifiers), text);
}

SeenAlert read(QMessageBox* box) {
  SeenAlert a;
  switch (box->icon()) {
    case QMessageBox::Critical: a.icon = "stop"; break;
    case QMessageBox::Warning: a.icon = "caution"; break;
    case QMessageBox::Information: a.icon = "note"; break;
    default: a.icon = "plain"; break;
  }
  a.headline = box->text();
  a.text = box->informativeText();
  for (QAbstractButton* b : box->buttons()) {
    const int number = b->property("alertButton").toInt();
    a.buttons.push_back({number, b->text()});
    if (b == box->defaultButton()) a.defaultButton = number;
  }
  // Sorted by number, so that the result does not depend on the order in which the style lays out
  // the buttons.
  std::sort(a.buttons.begin(), a.buttons.end());
  return a;
}

// Gives nullptr both when no modal widget is up and when the active one is of another type.
template <typename T>
T* activeModal() {
  return qobject_cast<T*>(QApplication::activeModalWidget());
}

}  // namespace

// Made on the first call and never deleted. QApplication keeps references to argc and argv, hence
// the statics, and it reads the environment while it is constructed, so the variables must be set
// before that.
QApplication& application() {
  static QApplication* app = [] {
    static int argc = 1;
    static char name[] = "tessivane-test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A runtime folder of its own, so that Qt has nothing to warn about on standard error
    // (tests of fatal paths read it).
    if (!std::getenv("XDG_RUNTIME_DIR")) {
      // Static because mkdtemp writes the name into it and the exit handler, which captures
      // nothing, reads it again. rmdir removes the folder only if it is empty.
      static char runtime[] = "/tmp/tessivane-runtime-XXXXXX";
      if (mkdtemp(runtime)) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        std::atexit([] { rmdir(runtime); });
      }
    }
    auto* a = new QApplication(argc, argv);
    tb::setOffscreenDriven(true);
    return a;
  }();
  return *app;
}

void setDriven(bool driven) { tb::setOffscreenDriven(driven); }

std::string testBundlePath() {
  const char* source = std::getenv("TESSIVANE_SOURCE_DIR");
  std::string root = source ? source : ".";
  return root + "/tests/support/toolboxtest.bundle";
}

// The caller owns the bundle returned. The URL is only needed to create it and is released here.
CFBundleRef openBundle(const std::string& path) {
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  return bundle;
}

// Opened once and shared, so callers must not release it.
CFBundleRef testBundle() {
  static CFBundleRef bundle = openBundle(testBundlePath());
  return bundle;
}

// Passing no bundle selects the test bundle. The application must exist before any widget is made,
// so it comes first. If the nib or the window cannot be had, the result is nullptr and status,
// when given, tells why. The nib reference is disposed of at once; the window does not need it
// afterwards.
WindowRef loadWindow(const char* nib, const char* window, OSStatus* status, CFBundleRef bundle) {
  application();
  if (!bundle) bundle = testBundle();
  WindowRef w = nullptr;
  IBNibRef ref = nullptr;
  CFStringRef nibName = CFStringCreateWithCString(nullptr, nib, kCFStringEncodingUTF8);
  OSStatus st = CreateNibReferenceWithCFBundle(bundle, nibName, &ref);
  CFRelease(nibName);
  if (st == noErr) {
    CFStringRef windowName = CFStringCreateWithCString(nullptr, window, kCFStringEncodingUTF8);
    st = CreateWindowFromNib(ref, windowName, &w);
    CFRelease(windowName);
    DisposeNibReference(ref);
  }
  if (status) *status = st;
  return w;
}

void echoAlerts(bool on) { gEcho = on; }

// A note with one button gives, for example: alert[note] headline<H> text<T> buttons<1=OK>
// default<1>.
QString describe(const SeenAlert& a) {
  QStringList buttons;
  for (const auto& [n, t] : a.buttons) buttons << QString("%1=%2").arg(n).arg(t);
  return QString("alert[%1] headline<%2> text<%3> buttons<%4> default<%5>")
      .arg(a.icon, a.headline, a.text, buttons.join(','))
      .arg(a.defaultButton);
}

// Reads the port's own image, whether or not it has reached the screen. The position is in port
// coordinates: with bounds.left at 5, h = 8 is column 3 of the image. The alpha byte is masked
// off, so 0xFFFFFFFF cannot be a colour and marks a missing port.
unsigned portPixel(WindowRef window, int h, int v) {
  CGrafPtr port = GetWindowPort(window);
  if (!port) return 0xFFFFFFFFu;
  return port->image.pixel(h - port->bounds.left, v - port->bounds.top) & 0xFFFFFFu;
}

unsigned shownPixel(WindowRef window, int h, int v) {
  OpaqueWindowPtr* win = tb::liveWindow(window);
  if (!win || !win->widget) return 0xFFFFFFFFu;
  // Pending paints must reach the screen before the grab, or it would show the state before them.
  settle();
  // What was flushed to the screen, not a fresh rendering of the widget.
  const QImage shown = win->widget->screen()->grabWindow(win->widget->winId()).toImage();
  if (shown.isNull() || !shown.rect().contains(h, v)) return 0xFFFFFFFFu;
  return shown.pixel(h, v) & 0xFFFFFFu;
}

// Prefers what the widget shows now; the text stored in the control, in Mac Roman, serves only
// widgets of other types. A control that is gone gives an empty string.
QString controlText(ControlRef control) {
  OpaqueControlRef* c = tb::liveControl(control);
  if (!c || !c->widget) return {};
  if (auto* l = qobject_cast<QLabel*>(c->widget.data())) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(c->widget.data())) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(c->widget.data())) return b->text();
  return tb::macRomanToQString(c->text.constData(), int(c->text.size()));
}

Point sliderThumb(ControlRef control) {
  OpaqueControlRef* c = tb::liveControl(control);
  auto* s = c ? qobject_cast<QSlider*>(c->widget.data()) : nullptr;
  if (!s) {
    ADD_FAILURE() << "not a slider";
    return Point{0, 0};
  }
  const QPoint p = sliderThumbCentre(s, c->window->widget.data());
  // Point takes the vertical value first, so y comes before x.
  return Point{SInt16(p.y()), SInt16(p.x())};
}

WindowRef windowNamed(const char* window) { return tb::windowNamed(QString::fromUtf8(window)); }

QWidget* widgetOf(ControlRef control) {
  OpaqueControlRef* c = tb::liveControl(control);
  return c ? c->widget.data() : nullptr;
}

void closeBox(WindowRef window) {
  OpaqueWindowPtr* win = tb::liveWindow(window);
  if (win && win->widget) win->widget->close();
}

// Handling one event can post others, hence several rounds. Deferred deletions are sent explicitly
// because processEvents alone leaves them waiting.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// ---- scripts ----

struct Script::State {
  struct Step {
    std::function<bool()> ready;  // nil: at once
    std::function<void()> act;
  };
  std::vector<Step> steps;
  // The index of the step to run next. It moves on before that step acts, so a loop started by the
  // act continues with the following step instead of repeating this one.
  std::size_t next = 0;
  bool started = false;
  bool done = false;
  // Set when the script is destroyed or gives up. Timers already queued still fire, see this and
  // do nothing.
  bool cancelled = false;
  QElapsedTimer clock;
  int limit = 20000;
  std::unique_ptr<QTimer> watchdog;

  // The timers hold the shared pointer, so the state outlives the Script for as long as one is
  // pending.
  static void fire(const std::shared_ptr<State>& s) {
    if (s->cancelled || s->done) return;
    if (s->next >= s->steps.size()) {
      s->done = true;
      return;
    }
    Step& step = s->steps[s->next];
    // Asks again every 5 ms without a limit of its own; only the watchdog ends a wait for
    // something that never appears.
    if (step.ready && !step.ready()) {
      QTimer::singleShot(5, [s] { fire(s); });
      return;
    }
    // A copy, because the act may add steps to this script; the vector could then move its
    // elements and leave step dangling while the function runs.
    std::function<void()> act = step.act;
    ++s->next;
    // Scheduled before acting, as the act may start a loop; a real timer, so that it cannot
    // run in the same round of event processing as this step.
    QTimer::singleShot(2, Qt::PreciseTimer, [s] { fire(s); });
    act();
    // Covers the last step, and also an earlier one whose loop returns after the remaining steps
    // have run inside it.
    if (s->next >= s->steps.size() && !s->cancelled) s->done = true;
  }

  // Unwinds the loops a step may be stuck in, so that the test fails instead of hanging.
  void giveUp() {
    cancelled = true;
    ADD_FAILURE() << "script did not finish within " << limit << " ms (step " << next << " of "
                  << steps.size() << ")";
    // Closing one modal widget can uncover another, so this is tried several times.
    for (int round = 0; round < 10; ++round) {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
    // A tracking loop waits for the button to come up. The first shown window gets the release,
    // which clears gButtons, so the others get none; the modal loop is quit for all of them.
    for (WindowRef w : tb::liveWindows()) {
      OpaqueWindowPtr* win = tb::liveWindow(w);
      if (win && win->widget && win->widget->isVisible() && win->widget->windowHandle() &&
          (gButtons & Qt::LeftButton))
        mouse(win->widget->windowHandle(), QEvent::MouseButtonRelease, Point{1, 1}, 0);
      QuitAppModalLoopForWindow(w);
    }
  }
};

// The steps and the watchdog run on timers, which need the application.
Script::Script() : m_state(std::make_shared<State>()) { application(); }

// The watchdog goes now, although a pending step timer may keep the rest of the state alive a
// little longer.
Script::~Script() {
  m_state->cancelled = true;
  m_state->watchdog.reset();
}

namespace {

Script::Target fixed(WindowRef w) {
  return [w] { return w; };
}

Script::Where at(Point p) {
  return [p] { return p; };
}

// The window is looked up when the step runs, so a script can name one that an earlier step will
// open. The name is copied now, and the caller's text need not last.
Script::Target named(const char* name) {
  const QString n = QString::fromUtf8(name);
  return [n] { return tb::windowNamed(n); };
}

}  // namespace

// The window and the point are both asked for when the step runs; the point is not asked for if
// the window is not shown.
Script& Script::pressAt(Target window, Where where, UInt32 modifiers) {
  m_state->steps.push_back({nullptr, [=] {
                              if (QWindow* h = handleOf(window()))
                                mouse(h, QEvent::MouseButtonPress, where(), modifiers);
                            }});
  return *this;
}

// It is a drag only between a press and a release step, as the held button comes from gButtons.
Script& Script::dragAt(Target window, Where where) {
  m_state->steps.push_back({nullptr, [=] {
                              if (QWindow* h = handleOf(window()))
                                mouse(h, QEvent::MouseMove, where(), 0);
                            }});
  return *this;
}

Script& Script::releaseAt(Target window, Where where, UInt32 modifiers) {
  m_state->steps.push_back({nullptr, [=] {
                              if (QWindow* h = handleOf(window()))
                                mouse(h, QEvent::MouseButtonRelease, where(), modifiers);
                            }});
  return *this;
}

Script& Script::press(WindowRef w, Point p, UInt32 m) { return pressAt(fixed(w), at(p), m); }
Script& Script::drag(WindowRef w, Point p) { return dragAt(fixed(w), at(p)); }
Script& Script::release(WindowRef w, Point p, UInt32 m) { return releaseAt(fixed(w), at(p), m); }
// Two steps, not one: a tracking loop started by the press is already running when the release
// arrives.
Script& Script::click(WindowRef w, Point p, UInt32 m) { return press(w, p, m).release(w, p, m); }
Script& Script::press(const char* w, Point p, UInt32 m) { return pressAt(named(w), at(p), m); }
Script& Script::drag(const char* w, Point p) { return dragAt(named(w), at(p)); }
Script& Script::release(const char* w, Point p, UInt32 m) { return releaseAt(named(w), at(p), m); }
Script& Script::click(const char* w, Point p, UInt32 m) { return press(w, p, m).release(w, p, m); }
// These take the point as a function, for places known only when the step runs, such as a slider's
// thumb after it has moved.
Script& Script::press(const char* w, Where p, UInt32 m) { return pressAt(named(w), p, m); }
Script& Script::drag(const char* w, Where p) { return dragAt(named(w), p); }
Script& Script::release(const char* w, Where p, UInt32 m) { return releaseAt(named(w), p, m); }
Script& Script::click(const char* w, Where p, UInt32 m) { return press(w, p, m).release(w, p, m); }

// Both events belong to one step, so if the press starts a loop, the release comes only after that
// loop ends. keyDown and keyUp are separate steps and can hold a key across others.
Script& Script::key(WindowRef window, int qtKey, UInt32 modifiers) {
  m_state->steps.push_back({nullptr, [=] {
                              if (QWindow* h = handleOf(window)) {
                                keyboard(h, QEvent::KeyPress, qtKey, modifiers);
                                keyboard(h, QEvent::KeyRelease, qtKey, modifiers);
                              }
                            }});
  return *this;
}

Script& Script::keyDown(WindowRef window, int qtKey) {
  m_state->steps.push_back({nullptr, [=] {
                              if (QWindow* h = handleOf(window))
                                keyboard(h, QEvent::KeyPress, qtKey, 0);
                            }});
  return *this;
}

Script& Script::keyUp(WindowRef window, int qtKey) {
  m_state->steps.push_back({nullptr, [=] {
                              if (QWindow* h = handleOf(window))
                                keyboard(h, QEvent::KeyRelease, qtKey, 0);
                            }});
  return *this;
}

Script& Script::call(std::function<void()> step) {
  m_state->steps.push_back({nullptr, std::move(step)});
  return *this;
}

// Waits for a visible message box, then presses the button whose alertButton property equals
// number. seen is filled when the step runs, so it must live until then.
Script& Script::answerAlert(int number, SeenAlert* seen) {
  m_state->steps.push_back({[] {
                              auto* box = activeModal<QMessageBox>();
                              return box && box->isVisible();
                            },
                            [=] {
                              auto* box = activeModal<QMessageBox>();
                              const SeenAlert a = read(box);
                              if (seen) *seen = a;
                              // Written before the button is pressed, as the press may end the
                              // process or start something else.
                              if (gEcho) {
                                std::fprintf(stderr, "%s\n", describe(a).toLocal8Bit().constData());
                                std::fflush(stderr);
                              }
                              for (QAbstractButton* b : box->buttons()) {
                                if (b->property("alertButton").toInt() == number) {
                                  QTest::mouseClick(b, Qt::LeftButton);
                                  // The click can end the alert and destroy the box, so nothing
                                  // touches it afterwards.
                                  return;
                                }
                              }
                              ADD_FAILURE() << "the alert has no button " << number << ": "
                                            << describe(a).toStdString();
                              // Without this the alert's loop would hold the test until the
                              // watchdog gave up.
                              box->close();
                            }});
  return *this;
}

namespace {

// Runs only once pickerUp has said yes, so the dialog is there. The colour keeps its 16 bits per
// channel and is ignored on cancel. A dialog without the standard button is ended directly.
void finishPicker(bool accept, RGBColor color) {
  auto* dialog = activeModal<QColorDialog>();
  if (accept) dialog->setCurrentColor(QColor::fromRgba64(color.red, color.green, color.blue));
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  QPushButton* b =
      buttons ? buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel) : nullptr;
  if (b)
    QTest::mouseClick(b, Qt::LeftButton);
  else
    accept ? dialog->accept() : dialog->reject();
}

bool pickerUp() {
  auto* dialog = activeModal<QColorDialog>();
  return dialog && dialog->isVisible();
}

}  // namespace

Script& Script::pickColor(RGBColor color) {
  m_state->steps.push_back({pickerUp, [=] { finishPicker(true, color); }});
  return *this;
}

Script& Script::cancelColorPicker() {
  m_state->steps.push_back({pickerUp, [] { finishPicker(false, RGBColor{0, 0, 0}); }});
  return *this;
}

// A second call does nothing. timeLimitMs is read here, so later changes have no effect. No step
// runs before control returns to an event loop.
void Script::start() {
  auto s = m_state;
  if (s->started) return;
  s->started = true;
  s->limit = timeLimitMs;
  s->clock.start();
  s->watchdog = std::make_unique<QTimer>();
  s->watchdog->setInterval(50);
  // The state owns the timer, so a shared pointer in the connection would keep both alive forever;
  // hence the weak one.
  QObject::connect(s->watchdog.get(), &QTimer::timeout, [w = std::weak_ptr<State>(s)] {
    auto st = w.lock();
    if (!st || st->done || st->cancelled) return;
    if (st->clock.elapsed() > st->limit) st->giveUp();
  });
  s->watchdog->start();
  QTimer::singleShot(0, [s] { State::fire(s); });
}

// Returns once the script is done or has given up; finished() tells which. If a step is still
// inside a loop of its own, this loop can end only after that one returns.
void Script::run() {
  start();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (m_state->done || m_state->cancelled) loop.quit();
  });
  poll.start(5);
  loop.exec();
}

// Stays false for a script that gave up.
bool Script::finished() const { return m_state->done; }

}  // namespace tbtest
