// The plug-in's saved configuration as its preferences file holds it: resource 'Pref' 1, a
// 396-byte record, every multi-byte field little-endian. Read here from the bytes alone, so
// that rsrc shows a user's settings without loading the plug-in.
//
//   offset  size  field
//        0     4  sizeInBytes (396)       108   12  sliders[1..6], signed 16-bit
//        4     4  version (3)             120    6  frameStartColor
//        8    32  startRel: doubles       126    6  frameEndColor
//                 left, right, top,       132    2  mediaType: 1 NTSC, 2 PAL, 3 HD
//                 bottom                  134    4  keepProps, outside, sync, clipActive
//       40    32  endRel                  138  256  miscString, a Str255
//       72    36  colors[1..6]: red,      394    2  reserved
//                 green, blue, 16-bit
#pragma once

#include <optional>
#include <string>

#include "MacTypes.h"

namespace tessivane::rsrc {

inline constexpr ResType kSavedConfigType = FOUR_CHAR_CODE("Pref");
inline constexpr SInt16 kSavedConfigID = 1;
inline constexpr std::size_t kSavedConfigSize = 396;

struct SavedConfig {
  struct Rel {
    double left, right, top, bottom;
  };
  struct Color {
    UInt16 red, green, blue;
  };
  UInt32 sizeInBytes;
  UInt32 version;
  Rel startRel;
  Rel endRel;
  Color colors[6];
  SInt16 sliders[6];
  Color frameStartColor;
  Color frameEndColor;
  SInt16 mediaType;
  UInt8 keepProps, outside, sync, clipActive;  // 0 false, 1 true as written
  std::string miscString;                      // the Str255's characters, Mac Roman
};

// The fields of a record: nothing unless the bytes are 396 long and say so in sizeInBytes.
std::optional<SavedConfig> decodeSavedConfig(const std::string& bytes);

// The record as hex lines of the text form, one field or a few per line, each named with its
// value in a comment beside it. Nothing unless decodeSavedConfig takes the bytes.
std::optional<std::string> savedConfigText(const std::string& bytes);

}  // namespace tessivane::rsrc
