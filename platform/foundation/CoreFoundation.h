// Core Foundation: reference-counted strings, URLs and bundles.
//
// Every CF object is reference counted: Create/Copy functions return a reference the caller
// releases with CFRelease; Get functions do not transfer ownership. CFRelease(nil) is a no-op.
//
// A bundle is a folder NAME.bundle/Contents with Info.plist (CFBundleIdentifier,
// CFBundleExecutable), the shared object in Contents/Linux/ and resources in
// Contents/Resources/. CFBundleGetBundleWithIdentifier knows every bundle a host created in
// this process and the bundle that holds the calling code. It is an inline of each calling
// module, which passes an address of that module's own: the calling code is found however the
// call is compiled (a call in tail position is a jump, so a return address would name the
// caller's caller).
#pragma once

#include "MacTypes.h"

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef SInt32 CFIndex;
typedef UInt32 CFStringEncoding;
typedef UInt32 CFOptionFlags;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

enum : CFStringEncoding {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

enum { kCFURLPOSIXPathStyle = 0 };

// A file reference: the absolute path of an existing file or folder.
struct FSRef {
  char path[4096];
};

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
// Same kind and same content (strings: same characters; URLs: same path; bundles: identity).
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// Strings. Mac Roman bytes are converted to Unicode and back.
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr,
                                           CFStringEncoding encoding);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
// A constant string that lives as long as the process (never needs releasing).
CFStringRef CFSTR(const char* cStr);
CFIndex CFStringGetLength(CFStringRef s);
Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
Boolean CFStringGetPascalString(CFStringRef s, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding);

// URLs: file URLs only.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);
Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef);  // false when the file does not exist

// Bundles.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);  // nil if not a bundle
// The bundle with bundleID: the bundle whose code holds codeAddress when it has that
// identifier, else the bundles made here, loaded ones before others, newest first.
CFBundleRef CFBundleGetBundleWithIdentifierFrom(CFStringRef bundleID, const void* codeAddress);
// Internal linkage: every module, every translation unit even, has its own copy, and the address
// of the copy's own marker lies in the module that calls it.
static inline CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
  static const char inCallingModule = 0;
  return CFBundleGetBundleWithIdentifierFrom(bundleID, &inCallingModule);
}
CFBundleRef CFBundleGetMainBundle();
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);  // a CFString
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
// The resource NAME.TYPE in Resources/ (or Resources/SUBDIR/), nil when it does not exist.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);
// Loading opens Resources/EXECUTABLE.rsrc for the Resource Manager; unloading closes it.
// A loaded bundle stays known to CFBundleGetBundleWithIdentifier until it is unloaded.
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
void CFBundleUnloadExecutable(CFBundleRef bundle);
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);
