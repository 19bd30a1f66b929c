/*
 * Ends the process with a message when a required pointer is nil. Assert builds the headline and
 * text, and Terminate prints both and exits with a failure code.
 */
#include "ui/commonprocs.h"

#include <cstdio>
#include <cstdlib>

// Until the alerts exist: headline and text on standard error, then a failing exit.
void Terminate(ConstStr255Param headline, ConstStr255Param description) {
  // Room for the longest Pascal string, 255 characters, and the closing NUL.
  char h[256];
  char d[256];
  CopyPascalStringToC(headline, h);
  CopyPascalStringToC(description, d);
  std::fprintf(stderr, "%s\n%s\n", h, d);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

void Terminate(const char* headline, const char* description) {
  Str255 h;
  Str255 d;
  CopyCStringToPascal(headline, h);
  CopyCStringToPascal(description, d);
  Terminate(h, d);
}

void Assert(const void* thePtr, ConstStr255Param failLocation) {
  if (thePtr) return;
  Str255 text;
  // This prefix takes 21 of the 255 characters a Str255 can hold, which leaves 234 for the
  // location.
  CopyCStringToPascal("Assertion failed in: ", text);
  PLstrcat(text, failLocation);
  Str255 headline;
  CopyCStringToPascal("Assertion Failure", headline);
  Terminate(headline, text);
}

void Assert(const void* thePtr, const char* failLocation) {
  if (thePtr) return;
  Str255 where;
  CopyCStringToPascal(failLocation, where);
  // thePtr is nil here, so this call goes on to Terminate.
  Assert(thePtr, where);
}
