#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Localized string tables: "<resources>/<language>.lproj/<table>.strings" files of
//   /* comment */ "key" = "value";
// lines (C escapes, \Uxxxx; UTF-8 or UTF-16 with a byte-order mark; property-list tables are
// read too). A key is looked up in the current language, then "en", then "Base"; a key no table
// has answers the given fallback value, or else the key itself.
class Localization {
public:
    // The process's tables: in the folder PLEXO_RESOURCES_DIR names, else in the bundle's
    // Resources folder. Each call looks at the variable again and follows a change.
    static Localization& main();
    // <folder of the executable>/../Resources, the bundle layout (Contents/MacOS/<exe>).
    static std::filesystem::path bundleResourcesDirectory();

    explicit Localization(std::filesystem::path resourcesDirectory, std::string language = "");

    std::filesystem::path resourcesDirectory() const;

    // The language given at construction; none given means the environment's, read at each
    // call (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" mean English).
    std::string language() const;
    // The .lproj names tried, in order ("pt_BR" gives pt_BR, pt-BR, pt, en, Base).
    std::vector<std::string> languageCandidates() const;

    std::string localizedString(const std::string& key, const std::string& table = "Localizable",
                                const std::optional<std::string>& fallback = std::nullopt) const;

    // The pairs of a .strings text; none when it is malformed.
    static std::optional<std::map<std::string, std::string>> parseStrings(const std::string& data);

private:
    void useResourcesDirectory(const std::filesystem::path& dir);
    const std::map<std::string, std::string>* tableLocked(const std::string& language, const std::string& table) const;

    mutable std::mutex mutex_;
    std::filesystem::path dir_;
    std::string language_;
    mutable std::map<std::string, std::optional<std::map<std::string, std::string>>> cache_;
};

}  // namespace platform
