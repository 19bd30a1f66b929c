// Drives the toolbox on Qt's offscreen platform the way a user would: windows from test nibs,
// whole mouse sequences and keys through the real event path, answers to alerts and colour
// pickers, and what an alert said.
//
// Steps of a Script run one after the other from timers. Each step is fired from the event
// loop that is running when its turn comes, so a press that starts a tracking loop gets its
// drags and release inside that loop, and a click that opens a modal window gets the next
// steps inside that window's loop. A script that has not finished after its time limit fails
// the test and ends every modal loop and dialog, so a broken test cannot hang.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MacTypes.h"
#include "foundation/CoreFoundation.h"
#include "toolbox/Carbon.h"

namespace tbtest {

// The identifier of the test bundle in tests/support (nibs "test", windows in it).
inline constexpr const char* kTestBundleID = "com.brellik.quillane.toolboxtest";

// The application object, made once; the toolbox shows real windows and alerts on it.
QApplication& application();
// Whether the toolbox believes there is a display (off: alerts go to standard error).
void setDriven(bool driven);

// The test bundle, opened once and kept for the process.
CFBundleRef testBundle();
// The bundle at `path`, opened (and so known by its identifier) for the rest of the process;
// nil when there is none.
CFBundleRef openBundle(const std::string& path);
std::string testBundlePath();

// A window of a nib of the test bundle (or of `bundle`); nil on failure, status in *status.
WindowRef loadWindow(const char* nib, const char* window, OSStatus* status = nullptr,
                     CFBundleRef bundle = nullptr);

// What an alert showed.
struct SeenAlert {
  QString icon;  // "stop", "caution", "note" or "plain"
  QString headline;
  QString text;
  std::vector<std::pair<int, QString>> buttons;  // Carbon number, caption
  int defaultButton = 0;
};

class Script {
 public:
  Script();
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Mouse, in the window's coordinates; modifiers are Carbon bits (shiftKey, optionKey, ...).
  // A window may also be named (WINDOW of its WINDOW.ui) when it does not exist yet while
  // the script is written; the frontmost of that name is used when the step runs.
  using Target = std::function<WindowRef()>;
  Script& press(WindowRef window, Point where, UInt32 modifiers = 0);
  Script& drag(WindowRef window, Point where);  // a move with the button held
  Script& release(WindowRef window, Point where, UInt32 modifiers = 0);
  Script& click(WindowRef window, Point where, UInt32 modifiers = 0);
  Script& press(const char* window, Point where, UInt32 modifiers = 0);
  Script& drag(const char* window, Point where);
  Script& release(const char* window, Point where, UInt32 modifiers = 0);
  Script& click(const char* window, Point where, UInt32 modifiers = 0);
  // A point worked out when the step runs, e.g. the centre of a control of a window that
  // does not exist yet while the script is written.
  using Where = std::function<Point()>;
  Script& press(const char* window, Where where, UInt32 modifiers = 0);
  Script& drag(const char* window, Where where);
  Script& release(const char* window, Where where, UInt32 modifiers = 0);
  Script& click(const char* window, Where where, UInt32 modifiers = 0);
  // Keys go to the window's focus, as typed.
  Script& key(WindowRef window, int qtKey, UInt32 modifiers = 0);
  Script& keyDown(WindowRef window, int qtKey);
  Script& keyUp(WindowRef window, int qtKey);
  // Any other step, e.g. a look at the state in the middle of a drag.
  Script& call(std::function<void()> step);
  // Waits for an alert, notes what it says, presses button `number`.
  Script& answerAlert(int number, SeenAlert* seen = nullptr);
  // Waits for the colour picker and accepts `color` in it, or cancels it.
  Script& pickColor(RGBColor color);
  Script& cancelColorPicker();

  // Starts the steps; they run while any event loop runs.
  void start();
  // Starts the steps and runs an event loop until they are done.
  void run();
  bool finished() const;

  int timeLimitMs = 20000;

 private:
  Script& pressAt(Target window, Where where, UInt32 modifiers);
  Script& dragAt(Target window, Where where);
  Script& releaseAt(Target window, Where where, UInt32 modifiers);
  struct State;
  std::shared_ptr<State> m_state;
};

// Prints what alerts answered by scripts showed to standard error (for child processes).
void echoAlerts(bool on);
QString describe(const SeenAlert& alert);

// Pixels of a window's port and a control's text, as they are now.
unsigned portPixel(WindowRef window, int h, int v);  // 0xRRGGBB
// What the window shows on the screen at a point, after pending paints.
unsigned shownPixel(WindowRef window, int h, int v);
QString controlText(ControlRef control);
// Where a slider's thumb is, in its window's coordinates.
Point sliderThumb(ControlRef slider);
// The frontmost window made from WINDOW.ui, or nil.
WindowRef windowNamed(const char* window);
// The Qt widget behind a control (to give it the keyboard focus, say).
QWidget* widgetOf(ControlRef control);
// Asks the window to close, as its close box does.
void closeBox(WindowRef window);
// Processes pending events (paints, deferred deletions).
void settle();

}  // namespace tbtest
