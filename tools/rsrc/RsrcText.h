// The text form of a resource file, read by `rsrc compile` and written by `rsrc dump`.
//
//   # a comment runs from '#' (outside quotes) to the end of the line
//   resource 'STR#' 128 "Slider labels"     type, ID, optional name, optional attrs N
//     string "Start angle"                  'STR#' only: the list's strings, in order
//     string "End angle"
//   resource 'Pref' 1 "Config Settings" attrs 0x20
//     hex 8c010000 03000000                 bytes as hex digits; any number of hex lines
//   resource 'PICT' 200
//     file "picture.pict"                   the bytes of a file, relative to the source
//
// A resource takes its bytes from one kind of line only. Without body lines a 'STR#' is an
// empty list (two zero bytes) and any other type holds no bytes. Types are four bytes in single
// quotes, IDs are -32768 to 32767, names at most 255 bytes, attributes 0 to 255 (decimal or 0x).
// Quoted text is UTF-8 and is stored in Mac Roman; \xHH writes a byte as it is (control
// characters, or bytes Mac Roman gives no character), and \\, \", \' stand for themselves. File
// names keep their UTF-8. Each (type, ID) may appear once.
//
// The dump is in this same form, with each resource's size in a comment, every 'STR#' that
// is a well-formed list shown as strings and the plug-in's saved configuration ('Pref' 1, see
// SavedConfig.h) one field a line with its name and value beside it, so compiling a dump gives
// back the same file.
#pragma once

#include <string>

#include "resources/ResourceFilePrivate.h"

namespace tessivane::rsrc {

struct CompileError {
  int line = 0;  // 0 when the error is not tied to a line
  std::string message;
};

// Reads source text; files named in it are found relative to baseDir. False with error set
// when the text is not valid.
bool compileText(const std::string& text, const std::string& baseDir, platform::ResourceFork& fork,
                 CompileError& error);

std::string dumpText(const platform::ResourceFork& fork);

// The whole of a file; false when it cannot be read.
bool readFile(const std::string& path, std::string& bytes);

// Mac Roman bytes as quoted text of the text form (UTF-8, control bytes as \xHH).
std::string quotedText(const std::string& macRoman);

// Why a file could not be read (writing false) or written, in words and then the Mac error:
// "no such file (fnfErr -43)".
std::string fileError(OSErr err, bool writing);

// A type as it is written in the text form, quotes included: 'STR#', 'ab\x00\x01'.
std::string quotedType(ResType type);

}  // namespace tessivane::rsrc
