/*
 * Converts and joins length-prefixed strings bytewise, without re-encoding the text; memmove lets
 * source and destination be the same buffer.
 */
#include "MacTypes.h"

#include <cstring>

void CopyCStringToPascal(const char* src, Str255 dst) {
  std::size_t n = src ? std::strlen(src) : 0;
  if (n > 255) n = 255;
  if (n) std::memmove(dst + 1, src, n);
  // Written last, since in a shared buffer it would overwrite the first character before the move.
  dst[0] = static_cast<unsigned char>(n);
}

void CopyPascalStringToC(ConstStr255Param src, char* dst) {
  std::size_t n = src ? src[0] : 0;
  if (n) std::memmove(dst, src + 1, n);
  dst[n] = '\0';
}

void PLstrcat(Str255 dst, ConstStr255Param src) {
  std::size_t have = dst[0];
  std::size_t add = src[0];
  // With 250 bytes held and 10 to add, 5 are taken.
  if (have + add > 255) add = 255 - have;
  if (add) std::memmove(dst + 1 + have, src + 1, add);
  dst[0] = static_cast<unsigned char>(have + add);
}

void PLstrcpy(Str255 dst, ConstStr255Param src) { std::memmove(dst, src, std::size_t(src[0]) + 1); }
