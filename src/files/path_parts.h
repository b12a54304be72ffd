// The folder and the last name of a path, as both programs need them to
// place a temporary file beside its target and to sync that folder.
#pragma once
#include <string>

// The folder that holds `path`: "." for a bare name, "/" for a name in the root.
inline std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The last name of `path`.
inline std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
