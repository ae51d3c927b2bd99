#pragma once

#include <optional>
#include <string>

// Helpers for the global configuration file of the running user.
namespace FileUtil {
// The "PDrive/" folder (with the final "/") in the user's application-support folder; none
// when the user has no home folder.
std::optional<std::string> ApplicationSupportFolder();
// "ZPDriveConfig.plist" in that folder, which is created when missing; "" without a folder.
std::string ConfigFilePath();
bool IsFileExist(const std::string& path);
// Creates the folder with its parents unless something exists at the path.
bool ForceDirectory(const std::string& path);
// Creates an empty file unless something exists at the path.
bool ForceFile(const std::string& path);
}  // namespace FileUtil
