#include "core/relrects.h"

#include <cmath>

#include "core/commonprocs.h"

namespace {

// theOrigin + trunc(theSize x theFraction), held within a 16-bit coordinate. The product of
// a stored fraction can be huge or not a number, and such a double must never be converted
// to a 16-bit integer directly.
SInt16 OffsetByFraction(SInt16 theOrigin, SInt16 theSize, double theFraction) {
  double product = double(theSize) * theFraction;
  if (std::isnan(product)) product = 0.0;
  const double sum = double(theOrigin) + std::trunc(product);
  if (sum <= -32768.0) return -32768;
  if (sum >= 32767.0) return 32767;
  return SInt16(sum);
}

}  // namespace

void InitRelRect(relRect& theRel) {
  theRel.left = 0.0;
  theRel.right = 1.0;
  theRel.top = 0.0;
  theRel.bottom = 1.0;
}

Rect Rel2Rect(relRect theRel, Rect theFrame) {
  const SInt16 wid = SInt16(theFrame.right - theFrame.left);
  const SInt16 hig = SInt16(theFrame.bottom - theFrame.top);
  Rect result;
  result.left = OffsetByFraction(theFrame.left, wid, theRel.left);
  result.right = OffsetByFraction(theFrame.left, wid, theRel.right);
  result.top = OffsetByFraction(theFrame.top, hig, theRel.top);
  result.bottom = OffsetByFraction(theFrame.top, hig, theRel.bottom);
  return result;
}

relRect Rect2Rel(Rect theRect, Rect theFrame) {
  const SInt16 wid = SInt16(theFrame.right - theFrame.left);
  const SInt16 hig = SInt16(theFrame.bottom - theFrame.top);
  relRect result;
  if (wid == 0 || hig == 0) {
    InitRelRect(result);
    return result;
  }
  result.left = double(theRect.left - theFrame.left) / wid;
  result.right = double(theRect.right - theFrame.left) / wid;
  result.top = double(theRect.top - theFrame.top) / hig;
  result.bottom = double(theRect.bottom - theFrame.top) / hig;
  return result;
}
