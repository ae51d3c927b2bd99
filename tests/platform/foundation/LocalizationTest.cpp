/*
 * Checks the lookup of translated texts in .strings tables: which languages are tried, how the
 * tables are parsed, and where the process-wide tables come from. Each lookup test writes small
 * tables into a temporary folder and points a Localization at it. A key is sought language by
 * language, and the key itself or a given fallback is the last answer. The later tests change
 * environment variables while objects are in use, so language and folder must be read afresh.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Localization.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Creates the language folder first, since an output stream does not create missing directories.
// Binary mode keeps the bytes of UTF-16 tables unchanged, and the temporary stream closes before
// the function returns.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// UTF-16LE with a byte-order mark, as some tables are stored.
std::string utf16le(const std::u16string& s) {
    // The mark and each unit go low byte first, so ü (U+00FC) becomes FC 00. The zero bytes are
    // kept because std::string carries its own length.
    std::string out = "\xFF\xFE";
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

}  // namespace

TEST(Localization, LooksUpTheLanguageThenEnglishThenBaseThenAnswersTheKey) {
    plexo::test::TempDir res;
    // This table mixes both comment styles, escaped quotes, newline and tab escapes, a four-digit
    // \U escape and a key without quotes.
    writeFile(res.path() / "de.lproj/Localizable.strings",
              "/* Title of the main window */\n"
              "\"Window.Title\" = \"Fenster \\\"Eins\\\"\";\n"
              "// line comment\n"
              "\"Multi\" = \"Zeile 1\\nZeile 2\\tTab \\U00e4\";\n"
              "Bare.Key = \"ohne Anführungszeichen\";\n");
    writeFile(res.path() / "en.lproj/Localizable.strings",
              "\"Window.Title\" = \"Window\";\n\"OnlyEnglish\" = \"English\";\n");
    writeFile(res.path() / "Base.lproj/Localizable.strings", "\"OnlyBase\" = \"Base text\";\n");
    writeFile(res.path() / "de.lproj/Errors.strings", utf16le(u"\"E1\" = \"Fehler \u00fc\";"));

    Localization loc(res.path(), "de_DE.UTF-8");
    EXPECT_EQ(loc.language(), "de_DE");
    // The encoding suffix is dropped, then the list goes from the full name in both spellings to
    // the bare language, English and Base.
    EXPECT_EQ(loc.languageCandidates(), (std::vector<std::string>{"de_DE", "de-DE", "de", "en", "Base"}));
    struct Case {
        std::string key;
        std::string table;
        std::string expected;
    };
    // The fallback works per key, not per table: OnlyEnglish is found in English although a German
    // Localizable table exists. A missing table ends like a missing key, with the key as the
    // answer.
    std::vector<Case> cases = {
        {"Window.Title", "Localizable", "Fenster \"Eins\""},
        {"Multi", "Localizable", "Zeile 1\nZeile 2\tTab ä"},
        {"Bare.Key", "Localizable", "ohne Anführungszeichen"},
        {"OnlyEnglish", "Localizable", "English"},
        {"OnlyBase", "Localizable", "Base text"},
        {"Missing.Key", "Localizable", "Missing.Key"},
        {"E1", "Errors", "Fehler ü"},
        {"Window.Title", "NoSuchTable", "Window.Title"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loc.localizedString(c.key, c.table), c.expected) << c.key;
    }
    EXPECT_EQ(loc.localizedString("Missing.Key", "Localizable", "Fallback"), "Fallback");

    // A language without tables of its own reads English.
    EXPECT_EQ(Localization(res.path(), "fr").localizedString("Window.Title"), "Window");
}

TEST(Localization, LanguageComesFromTheEnvironmentWhenNotSet) {
    plexo::test::TempDir res;
    writeFile(res.path() / "de.lproj/Localizable.strings", "\"Hello\" = \"Hallo\";");
    writeFile(res.path() / "en.lproj/Localizable.strings", "\"Hello\" = \"Hello\";");
    const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::optional<std::string>> saved;
    for (auto v : vars) {
        const char* old = std::getenv(v);
        // The value is copied because later environment changes may invalidate the pointer from
        // getenv. An empty optional records that the variable was not set, which differs from set
        // but empty.
        saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
        ::unsetenv(v);
    }
    // Built while all four variables are unset; the same object must notice each change made
    // below.
    Localization loc(res.path());
    ::setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(loc.localizedString("Hello"), "Hallo");
    ::setenv("LANG", "C", 1);
    // The C locale names no language, so English is used.
    EXPECT_EQ(loc.language(), "en");
    EXPECT_EQ(loc.localizedString("Hello"), "Hello");
    ::setenv("LANGUAGE", "de:en", 1);
    // LANGUAGE takes precedence over LANG, which is still C here, and its first entry, de, has a
    // table.
    EXPECT_EQ(loc.localizedString("Hello"), "Hallo");
    // The environment belongs to the whole process, so later tests would otherwise inherit these
    // values.
    for (auto& [k, v] : saved) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
}

TEST(Localization, MalformedTablesAreRejected) {
    // In turn: no closing semicolon, no value after the equals sign, a comment that never ends,
    // and a misplaced quote that leaves the last string open.
    for (const char* bad : {"\"a\" = \"b\"", "\"a\" = ;", "/* open comment \"a\" = \"b\";", "\"unterminated = \"x\";"}) {
        EXPECT_FALSE(Localization::parseStrings(bad).has_value()) << bad;
    }
    // The leading UTF-8 byte-order mark is skipped, and an entry without a value stands for
    // itself, so "c" maps to "c".
    auto ok = Localization::parseStrings("\xEF\xBB\xBF\"a\" = \"b\"; \"c\";");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->at("a"), "b");
    EXPECT_EQ(ok->at("c"), "c");
}

// The process's tables are where PLEXO_RESOURCES_DIR points, and follow it when it changes;
// without it they are the bundle's, beside the program's folder.
TEST(Localization, TheProcessTablesFollowTheResourcesVariable) {
    plexo::test::TempDir first, second;
    writeFile(first.path() / "en.lproj/Localizable.strings", "\"Hello\" = \"first\";");
    writeFile(second.path() / "en.lproj/Localizable.strings", "\"Hello\" = \"second\";");
    // Fixes the language so that the host's settings cannot steer the lookup away from the English
    // tables.
    plexo::test::ScopedEnv language("LANGUAGE", "en");
    {
        plexo::test::ScopedEnv folder("PLEXO_RESOURCES_DIR", first.path().string());
        EXPECT_EQ(Localization::main().resourcesDirectory(), first.path());
        EXPECT_EQ(Localization::main().localizedString("Hello"), "first");
        // Overrides the value set by the outer guard. The guards are destroyed in reverse order,
        // so this one ends first.
        plexo::test::ScopedEnv other("PLEXO_RESOURCES_DIR", second.path().string());
        EXPECT_EQ(Localization::main().localizedString("Hello"), "second");
    }
    plexo::test::ScopedEnv none("PLEXO_RESOURCES_DIR", nullptr);
    EXPECT_EQ(Localization::main().resourcesDirectory(), Localization::bundleResourcesDirectory());
    EXPECT_EQ(Localization::main().localizedString("Hello"), "Hello");
}
