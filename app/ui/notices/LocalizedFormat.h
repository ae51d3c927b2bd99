#pragma once

#include <string>
#include <vector>

// Fills a localised format ("%@", "%ld", "%d", "%lld", positional "%1$@", "%%") with texts in one
// pass: an argument is never read as a format, so a name holding "%@" is shown as it is.
std::string fillLocalizedFormat(const std::string& format, const std::vector<std::string>& args);
// The localised text of key (the key itself when the tables have none).
std::string localizedText(const std::string& key);
