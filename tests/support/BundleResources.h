#pragma once

#include <cstdlib>
#include <filesystem>

namespace plexo::test {

// The built application bundle's Resources folder (string tables, images, html).
inline std::filesystem::path bundleResources() { return std::filesystem::path(PLEXO_BUNDLE_DIR) / "Resources"; }

// Points the process's string tables at the bundle's for the rest of the run, through the
// variable the application reads.
inline void useBundleResources() { ::setenv("PLEXO_RESOURCES_DIR", bundleResources().c_str(), 1); }

}  // namespace plexo::test
