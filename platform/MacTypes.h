// Basic types of the platform layer, in the Mac frameworks' names, shared by every unit.
//
// Conventions written once:
// - Rect is top, left, bottom, right (QuickDraw's order), y grows downward, and it is
//   half-open: a point is inside when left <= h < right and top <= v < bottom.
// - Point is v, h (vertical first).
// - Str255 is a length byte followed by up to 255 bytes of Mac Roman text.
// - Four-character codes hold their first character in the most significant byte.
//
// Nothing in the public headers of the platform speaks Qt or the C++ library's types.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint8_t UInt8;
typedef std::int8_t SInt8;
typedef std::uint16_t UInt16;
typedef std::int16_t SInt16;
typedef std::uint32_t UInt32;
typedef std::int32_t SInt32;
typedef std::uint64_t UInt64;
typedef std::int64_t SInt64;

typedef unsigned char Boolean;
typedef char* Ptr;
typedef Ptr* Handle;
typedef long Size;
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;
typedef UInt32 FourCharCode;
typedef OSType ResType;
typedef SInt16 ScriptCode;
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;
typedef const unsigned char* ConstStr63Param;
typedef UInt8 Byte;
typedef SInt8 SignedByte;
typedef UInt32 OptionBits;
typedef float Float32;
typedef double Float64;

#ifndef nil
#define nil nullptr
#endif

struct Point {
  SInt16 v;
  SInt16 h;
};

struct Rect {
  SInt16 top;
  SInt16 left;
  SInt16 bottom;
  SInt16 right;
};

struct RGBColor {
  UInt16 red;
  UInt16 green;
  UInt16 blue;
};

// Opaque references of the toolbox, declared here so that records of any unit can hold them.
typedef struct OpaqueWindowPtr* WindowRef;
typedef WindowRef WindowPtr;
typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef ControlHandle;
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;

// Error codes, with the Mac values.
enum : OSErr {
  noErr = 0,
  dskFulErr = -34,
  ioErr = -36,
  bdNamErr = -37,
  fnOpnErr = -38,
  eofErr = -39,
  posErr = -40,
  tmfoErr = -42,
  fnfErr = -43,
  wPrErr = -44,
  fLckdErr = -45,
  vLckdErr = -46,
  fBsyErr = -47,
  dupFNErr = -48,
  opWrErr = -49,
  paramErr = -50,
  rfNumErr = -51,
  permErr = -54,
  nsvErr = -35,
  dirNFErr = -120,
  memFullErr = -108,
  nilHandleErr = -109,
  memWZErr = -111,
  resNotFound = -192,
  resFNotFound = -193,
  addResFailed = -194,
  rmvResFailed = -196,
  resAttrErr = -198,
  mapReadErr = -199,
  userCanceledErr = -128,
};

enum : OSStatus {
  eventNotHandledErr = -9874,
  eventParameterNotFoundErr = -9870,
  eventInternalErr = -9868,
  errUnknownControl = -30584,
  kControlPropertyNotFoundErr = -5603,
};

// A four-character code from its text, first character in the most significant byte.
constexpr FourCharCode FOUR_CHAR_CODE(const char (&code)[5]) {
  return (FourCharCode(UInt8(code[0])) << 24) | (FourCharCode(UInt8(code[1])) << 16) |
         (FourCharCode(UInt8(code[2])) << 8) | FourCharCode(UInt8(code[3]));
}

// Pascal-string helpers of the Text Utilities. Copies are cut at 255 bytes.
void CopyCStringToPascal(const char* src, Str255 dst);
void CopyPascalStringToC(ConstStr255Param src, char* dst);  // dst holds at least 256 bytes
// Appends src to dst, dropping what does not fit in 255 bytes.
void PLstrcat(Str255 dst, ConstStr255Param src);
void PLstrcpy(Str255 dst, ConstStr255Param src);
