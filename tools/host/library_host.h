// A host of libquillbox.so: loads the library at run time, asks it for its
// class, registers the Xtra and reads its message table, and runs every
// script call through the Xtra's Call method. Script values live in the host
// as 8-byte values with reference counts; the engine is reached only through
// the library's entry points.
#pragma once
#include <memory>
#include <string>

#include "script_host.h"

namespace qbtool {

// Throws ScriptError when the library cannot be loaded or offers no usable
// Xtra. hostDir is the folder of the host's own files (DIRECTOR.RSR).
std::unique_ptr<ScriptHost> makeLibraryHost(const std::string& libraryPath, const std::string& hostDir);

// What a library host holds at a moment, for checking that a script leaves
// nothing behind: live script values, releases of values that were not
// alive, and references the library holds on the host's interfaces.
struct LibraryHostCounts {
  int liveValues = 0;
  int badReleases = 0;
  int heldInterfaces = 0;
  int liveInstances = 0;
};
// Counts of a host made by makeLibraryHost (all zero for any other host).
LibraryHostCounts libraryHostCounts(ScriptHost& host);

}  // namespace qbtool
