/*
 * Turns slider movements into configuration values and a fresh preview. SetupSliders stores the
 * controls in gConfigWorkSpace, where the action routines later find them, so it has to run before
 * any slider moves. The angle sliders write to the configuration and render again from the source
 * frame already held; the clip slider fetches another source frame first. Both ways end in
 * RerenderAndBlit.
 */
#include "dialog/sliderHandlers.h"

#include "core/PluginDefines.h"
#include "core/commonprocs.h"
#include "dialog/Globals.h"
#include "dialog/iMovieGlue.h"
#include "render/callpixelfx.h"
#include "render/lineEffect.h"
#include "ui/carbonmacros.h"

namespace {

constexpr OSType kSliderSig = FOUR_CHAR_CODE("Sldr");
constexpr OSType kLegendSig = FOUR_CHAR_CODE("Lgnd");
constexpr OSType kLabelSig = FOUR_CHAR_CODE("Labl");
constexpr OSType kClipSliderSig = FOUR_CHAR_CODE("ClpS");
constexpr OSType kClipLegendSig = FOUR_CHAR_CODE("ClpM");

const char* const kMissingSlider[6] = {
    "Cannot access slider 1", "Cannot access slider 2", "Cannot access slider 3",
    "Cannot access slider 4", "Cannot access slider 5", "Cannot access slider 6",
};

// Appends a C text to a Str255; PLstrcat cuts what does not fit.
void AppendText(Str255 theText, const char* more) {
  Str255 piece;
  CopyCStringToPascal(more, piece);
  PLstrcat(theText, piece);
}

// The caller passes its own message, so a failed assertion names the routine that found no
// configuration.
pluginDataPtr EditedConfig(const char* where) {
  Assert(gConfigWorkSpace.theConfig, where);
  return gConfigWorkSpace.theConfig;
}

}  // namespace

void SetSliderLegend(WindowRef theWindow, SInt16 theSlider, SInt32 theValue) {
  Str255 text;
  Num2Text(theValue, text);
  AppendText(text, " ");
  SimpleSetControlText(theWindow, kLegendSig, theSlider, text);
}

void SetClipLegend(WindowRef theWindow, SInt32 theOffset) {
  Str255 text;
  Str255 maxText;
  Num2Text(theOffset, text);
  AppendText(text, "/");
  Num2Text(gConfigWorkSpace.maxFrameIndex, maxText);
  PLstrcat(text, maxText);
  SimpleSetControlText(theWindow, kClipLegendSig, 1, text);
}

void SetupSliders(WindowPtr theWindow) {
  pluginDataPtr theConfig = EditedConfig("Nil theConfig in SetupSliders");
  for (SInt16 n = 1; n <= 6; ++n) {
    ControlRef theSlider = SimpleGetControlByID(theWindow, kSliderSig, n);
    Assert(theSlider, kMissingSlider[n - 1]);
    // Control IDs count from 1 and the arrays from 0, so slider 2 is sliders[1]. Hidden sliders
    // are looked up and stored as well.
    gConfigWorkSpace.sliders[n - 1] = theSlider;
    if (n <= 2) {
      SetControlAction(theSlider, NewControlActionUPP(n == 1 ? Slider1Action : Slider2Action));
      SetControl32BitValue(theSlider, theConfig->sliders[n - 1]);
      SetSliderLegend(theWindow, n, theConfig->sliders[n - 1]);
    } else {
      SimpleHideControl(theWindow, kSliderSig, n);
      SimpleHideControl(theWindow, kLegendSig, n);
      SimpleHideControl(theWindow, kLabelSig, n);
    }
  }

  ControlRef theSlider = SimpleGetControlByID(theWindow, kClipSliderSig, 1);
  Assert(theSlider, "Cannot access clip slider");
  gConfigWorkSpace.clipSlider = theSlider;
  SetControlAction(theSlider, NewControlActionUPP(ClipSliderAction));
  // The range is set before the value because a control pins its value to its current limits; an
  // offset of 40 set first could be cut to the old maximum.
  SetControl32BitMinimum(theSlider, 0);
  SetControl32BitMaximum(theSlider, gConfigWorkSpace.maxFrameIndex);
  SetControl32BitValue(theSlider, gConfigWorkSpace.currFrameIndex);
  SetClipLegend(theWindow, gConfigWorkSpace.currFrameIndex);
}

void Slider1Action(ControlRef theControl, ControlPartCode) {
  pluginDataPtr theConfig = EditedConfig("Nil theConfig in Slider1Action");
  const SInt32 v = GetControl32BitValue(theControl);
  theConfig->sliders[0] = SInt16(v);  // the low 16 bits
  // With sync on, the other angle follows. Setting a control's value from code does not run its
  // action routine, so its configuration field and legend are updated here too, and the preview is
  // rendered once rather than twice.
  if (theConfig->sync) {
    theConfig->sliders[1] = SInt16(v);
    SetControl32BitValue(gConfigWorkSpace.sliders[1], v);
  }
  SetSliderLegend(gConfigWorkSpace.theWindow, 1, v);
  if (theConfig->sync) SetSliderLegend(gConfigWorkSpace.theWindow, 2, v);
  RenderLineArt(theConfig);
  RerenderAndBlit();
}

void Slider2Action(ControlRef theControl, ControlPartCode) {
  pluginDataPtr theConfig = EditedConfig("Nil theConfig in Slider2Action");
  const SInt32 v = GetControl32BitValue(theControl);
  theConfig->sliders[1] = SInt16(v);
  // The same coupling in the other direction: slider 2 leads and slider 1 follows.
  if (theConfig->sync) {
    theConfig->sliders[0] = SInt16(v);
    SetControl32BitValue(gConfigWorkSpace.sliders[0], v);
  }
  SetSliderLegend(gConfigWorkSpace.theWindow, 2, v);
  if (theConfig->sync) SetSliderLegend(gConfigWorkSpace.theWindow, 1, v);
  RerenderAndBlit();
}

void ClipSliderAction(ControlRef theControl, ControlPartCode) {
  const SInt32 v = GetControl32BitValue(theControl);
  // Stored before rendering, because CallPixelEffect takes the frame position from the workspace
  // and not from an argument.
  gConfigWorkSpace.currFrameIndex = v;
  SetClipLegend(gConfigWorkSpace.theWindow, v);
  AccessRenderAndBlit(v);
}

void CallPixelEffect(GWorldPtr source, GWorldPtr dest) {
  // The render turns frame n of a clip by n / frameCount of the way; the last offset is
  // frameCount - 1, so the preview divides by the frame count too.
  DoCorePixelEffect(source, dest, gConfigWorkSpace.theConfig, gConfigWorkSpace.currFrameIndex,
                    gConfigWorkSpace.maxFrameIndex + 1);
}

// Each render starts from sourceClip and not from the previous preview, so successive slider steps
// do not build up on each other.
void RerenderAndBlit(void) {
  CallPixelEffect(gConfigWorkSpace.sourceClip, gConfigWorkSpace.theFXClip);
  ControlRef theFrame = gConfigWorkSpace.theFrameCtrl;
  // Flips the value between 0 and 1, so what is written differs from what was read; writing the
  // same value again would give the view no change to react to.
  SetControl32BitValue(theFrame, GetControl32BitValue(theFrame) > 0 ? 0 : 1);
}

void AccessRenderAndBlit(SInt32 theVal) {
  // Offsets add up in two steps: with minFrameIndex 80 and a startFrame of 20, offset 10 is passed
  // as 90 and GetFrameIntoGW asks the host for 110. The fetch overwrites the image that
  // ConfigurePlugIn was given, and its result is ignored, so the preview is rendered either way.
  GetFrameIntoGW(gConfigWorkSpace.sourceClip, gConfigWorkSpace.iMovieParams,
                 theVal + gConfigWorkSpace.minFrameIndex, cUseDisposeGWInSlider);
  RerenderAndBlit();
}
