/*
 * Defines two shared globals: a zeroed workspace and a nil configuration pointer.
 */
#include "core/Globals.h"

pluginWorkSpace gConfigWorkSpace = {};
pluginDataPtr gTheConfig = nil;
