#pragma once
// Path splitting in the manner of the DOS run-time library, which the program
// relies on: "\" and "/" both separate directories, and a drive is a letter
// followed by a colon. On POSIX a path has no drive part.
#include <string>

namespace platform {

struct PathParts {
  std::string Drive;  // "C:" or empty
  std::string Dir;    // up to and including the last separator, or empty
  std::string Name;   // the file name without its extension
  std::string Ext;    // from the last "." of the file name on, dot included, or empty
};

// "a.b.exe" has the name "a.b" and the extension ".exe": only the last dot
// starts an extension. A name that begins with its only dot (".profile") is
// all extension, as the DOS library splits it.
PathParts SplitPath(const std::string& path);

}  // namespace platform
