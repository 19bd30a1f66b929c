// Pictures as a file shows them: a display matrix (a phone held upright, a mirrored camera)
// says how the stored picture is turned or mirrored on the screen. The clip hands out the
// picture as shown, of the shown size, so the plug-in and the output see what a player shows.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

namespace tessivane::host {

// The stored picture read in shown order: shown column x, row y is stored column
// (transposed ? y : x) and row (transposed ? x : y), each counted from the far end when
// reversed.
struct Orientation {
  bool transposed = false;      // a shown row is a stored column (a quarter turn)
  bool reverseColumns = false;  // the stored column runs from the right
  bool reverseRows = false;     // the stored row runs from the bottom
  bool upright() const { return !transposed && !reverseColumns && !reverseRows; }
  bool operator==(const Orientation&) const = default;
};

struct ShownAs {
  Orientation orientation;
  // A matrix that turns by other than a quarter turn or that is no turn at all: the picture is
  // shown as stored and `note` says why. Empty otherwise.
  QString note;
};

// The orientation of a display matrix as FFmpeg stores it (nine 32-bit values, 16.16 fixed
// point, applied to (x, y, 1) as a row vector, y downwards), as players show it. A null
// matrix is upright.
ShownAs orientationOf(const std::int32_t* matrix);

// `stored` (ARGB32_Premultiplied) as shown: into `into` when it is of the shown size and
// nobody else holds it, else into a new image. A null image when there is no memory.
QImage showUpright(const QImage& stored, Orientation orientation, QImage into = {});

}  // namespace tessivane::host
