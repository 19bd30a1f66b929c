// The names an output's files take: a picture sequence's numbered names, the temporary name
// each output is made under, and what an earlier output under the same name leaves that the new
// one must keep (a file's permissions) or take away (an earlier sequence's further pictures, the
// temporaries of renders that were killed).
//
// A temporary is ".NAME.PID.part" beside the output (a file, or for a sequence a folder), made
// by process PID and locked by it while it lives.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <cstdint>
#include <optional>

namespace tessivane::host {

// A sequence's name: `prefix`, the frame's number with at least `width` digits, `suffix`, as
// FFmpeg reads %d and %Nd (%0Nd is the same, %% a percent sign).
struct FramePattern {
  QString prefix;
  int width = 0;
  QString suffix;
};

// The pattern in `path`; none when it has no %d, more than one, or another % sequence.
std::optional<FramePattern> framePattern(const QString& path);
QString frameFileName(const FramePattern& pattern, std::int64_t number);
// Throws HostError when the pattern's names for frame numbers up to the largest are too long
// for a file name.
void checkPatternWidth(const QString& path, const FramePattern& pattern);

// Pictures of an earlier sequence under `path`'s pattern with numbers past `frames`, in
// order: a sequence of `frames` pictures does not replace them.
QStringList earlierPictures(const QString& path, int frames);

QString temporaryNameFor(const QString& path);

// Holds `part` (ours, just made) locked, so that no other render takes it for one a killed
// render left; the returned descriptor releases it when closed. -1 when it cannot be locked.
int lockPart(const QString& part);
// Removes the temporaries of `path` that renders killed on the way left behind: named as ours,
// owned by this user, a regular file or a folder, of a process that no longer runs, and locked
// by nobody (a render in another PID namespace holds its lock).
void removeStaleParts(const QString& path);

// Refuses to replace `path` when it is write-protected: no write permission for this user, or
// no write bit at all, which someone set on purpose (even for root). Throws HostError.
void checkReplaceable(const QString& path);
// Gives `made` the permission bits (and where allowed the owner and group) of the file at
// `replaced`, when there is one; else leaves it as made.
void keepPermissions(const QString& made, const QString& replaced);

}  // namespace tessivane::host
