// Windows: made from window descriptions (IBCarbonRuntime.h), shown on the screen, each with
// its own QuickDraw port of the window's content size (origin 0, 0) that the window shows.
// Whatever is drawn into the port appears in the window; standard controls draw over it.
//
// One window is active at a time: the one last shown or brought to the front. The others
// are inactive; their controls report highlight 255.
//
// RunAppModalLoopForWindow runs a nested event loop in which only that window (and alerts or
// pickers opened on top of it) takes input; it returns after QuitAppModalLoopForWindow for that
// window. Loops nest: a loop for a second window runs inside the first.
//
// Asking the window to close (its close box) sends kEventWindowClose to its handlers; when none
// takes it, a window that has a control with the command kHICommandCancel gets that command as
// if the control were clicked, and otherwise nothing happens. A window never closes itself.
#pragma once

#include "MacTypes.h"
#include "quickdraw/QuickDraw.h"

enum : OSStatus {
  errInvalidWindowRef = -5601,
  windowWrongStateErr = -5615,
};

void ShowWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
void BringToFront(WindowRef window);
void SelectWindow(WindowRef window);
Boolean IsWindowActive(WindowRef window);
void DisposeWindow(WindowRef window);  // its controls, handlers and port go with it

CGrafPtr GetWindowPort(WindowRef window);
WindowRef GetWindowFromPort(CGrafPtr port);  // nil for a port that is not a window's

OSStatus RunAppModalLoopForWindow(WindowRef inWindow);
OSStatus QuitAppModalLoopForWindow(WindowRef inWindow);
