// The dialog's frame view: a control class of its own that shows the rendered preview with
// the edited rectangle and its handles, and lets the user drag the rectangle's body or one of
// its corners.
//
// The class exists from RegisterClipCtrl to UnregisterClipCtrl, around each opening of the
// dialog; the dialog's window description names it by cClipCtrlID. The view works on the
// dialog workspace (gConfigWorkSpace): it draws into theWindow's port, edits startRel of
// theConfig, and renders sourceClip into theFXClip on every applied mouse step. Its value has
// no meaning; changing it makes the view redraw.
//
// Part codes are the handle numbers of dlgUtils: 0 nothing, 1 to 4 the corners, 5 the body.
// A corner drag is absolute (every step starts again from the rectangle at mouse-down), a
// body drag incremental; steps outside the view are skipped; the key modifiers of the
// mouse-down hold for the whole drag.
#pragma once

#include "MacTypes.h"
#include "toolbox/CarbonEvents.h"

inline constexpr const char* cClipCtrlID = "com.brellik.quillane.clip";

void RegisterClipCtrl();
void UnregisterClipCtrl();

// Handles draw, hit test, hit, activate, owning-window change and track (noErr); other kinds
// are not handled (eventNotHandledErr).
OSStatus ClipCtrlControlHandler(EventHandlerCallRef myHandler, EventRef theEvent, void* userData);
