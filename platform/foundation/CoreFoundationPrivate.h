// What Core Foundation objects are inside the platform, for platform units and hosts that
// speak Qt. Not for the plug-in.
#pragma once

#include <QString>

#include "foundation/CoreFoundation.h"

namespace tessivane::platform::foundation {

// The text of a string; empty for nil.
QString toQString(CFStringRef s);
// A new string (+1 reference, released with CFRelease).
CFStringRef createString(const QString& text);

// The absolute path a URL names; empty for nil.
QString urlPath(CFURLRef url);
// A new file URL (+1 reference).
CFURLRef createURL(const QString& path, bool isDirectory);

// The bundle's folder (NAME.bundle), absolute and canonical; empty for nil.
QString bundlePath(CFBundleRef bundle);
// Why the last CFBundleCreate or CFBundleLoadExecutable of this thread failed, in a few words.
QString lastBundleError();

}  // namespace tessivane::platform::foundation
