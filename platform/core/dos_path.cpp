/*
 * Splits a path by cutting drive and directory off the front, then the extension off the end,
 * which leaves the name.
 */
#include "platform/core/dos_path.h"

#include <cctype>

namespace platform {

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  std::string rest = path;
  if (rest.size() >= 2 && rest[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(rest[0]))) {
    parts.Drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  const auto lastSeparator = rest.find_last_of("\\/");
  if (lastSeparator != std::string::npos) {
    parts.Dir = rest.substr(0, lastSeparator + 1);
    rest.erase(0, lastSeparator + 1);
  }
  // Searched after the directory is removed, so "a.b/c" has no extension.
  const auto lastDot = rest.rfind('.');
  if (lastDot != std::string::npos) {
    parts.Ext = rest.substr(lastDot);
    rest.erase(lastDot);
  }
  parts.Name = rest;
  return parts;
}

}  // namespace platform
