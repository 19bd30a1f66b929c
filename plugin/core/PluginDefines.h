// The effect's configuration record, the rectangle-in-fractions type and the fixed constants.
//
// Arrays that the effect numbers 1 to 6 (sliders, colours) are C arrays of six: slot n of
// the effect is index n - 1 here.
#pragma once

#include "MacTypes.h"
#include "coregraphics/CoreGraphics.h"

// A rectangle as fractions of a frame: horizontal pair first, then vertical, unlike Rect.
// (0, 1, 0, 1) is the whole frame. Nothing clamps the values.
struct relRect {
  double left;
  double right;
  double top;
  double bottom;
};

struct pluginDataRec {
  relRect startRel;             // the active rectangle
  relRect endRel;               // kept, saved and restored; nothing draws it
  SInt16 sliders[6];            // [0] start angle, [1] end angle, in whole degrees
  RGBColor colors[6];           // [0] fill colour
  RGBColor frameStartColor;     // outline of the active rectangle in the frame view
  RGBColor frameEndColor;       // saved and restored only
  SInt16 mediaType;             // 1 NTSC, 2 PAL, 3 HD; anything else is taken as 1
  Boolean sync;                 // dialog moves both angle sliders together
  Boolean outside;              // fill the whole frame with colors[0] first
  Boolean clipActive;           // confine the turned picture to the active rectangle
  CGImageRef theOriginalImage;  // nil in every record this system makes
  CGImageRef theRendered;       // owned by the record that holds it
  Boolean keepProps;
};
typedef pluginDataRec* pluginDataPtr;

enum {
  cUsesSlider1 = 1,
  cUsesSlider2 = 1,
  cUsesSlider3 = 0,
  cUsesSlider4 = 0,
  cUsesSlider5 = 0,
  cUsesSlider6 = 0,
  cUsesColor1 = 1,
  cUsesColor2 = 0,
  cUsesColor3 = 0,
  cUsesColor4 = 0,
  cUsesColor5 = 0,
  cUsesColor6 = 0,
  cUsedNumberOfRects = 1,
  cHandleSize = 6,
  cUseDisposeGWInSlider = 1,
};

inline constexpr int cUsesSlider[6] = {cUsesSlider1, cUsesSlider2, cUsesSlider3,
                                       cUsesSlider4, cUsesSlider5, cUsesSlider6};
inline constexpr int cUsesColor[6] = {cUsesColor1, cUsesColor2, cUsesColor3,
                                      cUsesColor4, cUsesColor5, cUsesColor6};

inline constexpr const char* cMyPluginName = "veltrion";
inline constexpr const char* cMyClearName = "Tessivane";
inline constexpr const char* cMyBundleID = "com.brellik.quillane.veltrion";
inline constexpr const char* cProductCode = "kelvo";
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr const char* cPlugVersion = "3.0.1 (PPC Universal)";
#else
inline constexpr const char* cPlugVersion = "3.0.1 (i386 Universal)";
#endif
