/*
 * Exercises login entries kept as .desktop files in the autostart directory under the config home.
 * Each case that touches the disk makes its own TempHome first, and paths are then built from
 * home.configHome(). One case walks an entry through enable, replace and disable, checking the
 * file text along the way; the others feed hand-written entries, refused ids and commands, and
 * argument lists for the Exec line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system/LoginItem.h"
#include "tests/support/FileText.h"
#include "tests/support/TempHome.h"

using platform::LoginItem;
namespace fs = std::filesystem;

TEST(LoginItem, EntryIsWrittenAndRemovedInTheConfigHome) {
    plexo::test::TempHome home;
    const std::string id = "com.example.PlexoDriveApp.AutoRunHelper";
    // The id is used unchanged as the file name, with ".desktop" appended.
    const fs::path expected = home.configHome() / "autostart" / (id + ".desktop");
    EXPECT_EQ(LoginItem::entryPath(id), expected);
    EXPECT_FALSE(LoginItem::isEnabled(id));

    ASSERT_TRUE(LoginItem::enable(id, {"/opt/plexo drive/AutoRun Helper", "--hidden"}, "PlexoDrive"));
    EXPECT_TRUE(LoginItem::isEnabled(id));
    const std::string text = plexo::test::fileText(expected);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Name=PlexoDrive\n"), std::string::npos);
    // The program path holds a space and is quoted; --hidden needs no quotes and stays bare.
    EXPECT_NE(text.find("Exec=\"/opt/plexo drive/AutoRun Helper\" --hidden\n"), std::string::npos) << text;
    // No temporary file is left next to it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(expected.parent_path())) ++files;
    EXPECT_EQ(files, 1u);

    // Enabling again replaces the entry.
    ASSERT_TRUE(LoginItem::enable(id, {"/usr/bin/helper"}, "PlexoDrive"));
    EXPECT_NE(plexo::test::fileText(expected).find("Exec=/usr/bin/helper\n"), std::string::npos);

    ASSERT_TRUE(LoginItem::disable(id));
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_FALSE(LoginItem::isEnabled(id));
    // Disabling an absent entry counts as success, so callers need not check isEnabled first.
    EXPECT_TRUE(LoginItem::disable(id));  // nothing left to remove
}

TEST(LoginItem, HiddenOrSwitchedOffEntriesAreNotEnabled) {
    plexo::test::TempHome home;
    fs::create_directories(home.configHome() / "autostart");
    const std::pair<const char*, const char*> cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n"},
        {"off", "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n"},
        {"noentry", "Exec=x\n"},
        {"on", "[Desktop Entry]\nType=Application\nExec=x\nHidden=false\n"},
    };
    for (const auto& [id, content] : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before isEnabled reads it.
        std::ofstream(home.configHome() / "autostart" / (std::string(id) + ".desktop")) << content;
        EXPECT_EQ(LoginItem::isEnabled(id), std::string(id) == "on") << id;
    }
}

TEST(LoginItem, BadIdsAndCommandsAreRefused) {
    plexo::test::TempHome home;
    // The id becomes a file name, so an empty one, a leading dot, a slash, a space or a semicolon
    // is refused. entryPath signals that with an empty path.
    for (const char* id : {"", ".hidden", "../escape", "a/b", "with space", "semi;colon"}) {
        EXPECT_TRUE(LoginItem::entryPath(id).empty()) << id;
        EXPECT_FALSE(LoginItem::enable(id, {"/bin/true"}, "x")) << id;
        EXPECT_FALSE(LoginItem::isEnabled(id)) << id;
    }
    EXPECT_FALSE(LoginItem::enable("ok", {}, "x"));
    // A line break in an argument or in the name would start a new line in the entry, so enable
    // must refuse it and, as checked below, leave no file.
    EXPECT_FALSE(LoginItem::enable("ok", {"/bin/true", "line\nbreak"}, "x"));
    EXPECT_FALSE(LoginItem::enable("ok", {"/bin/true"}, "name\nExec=evil"));
    EXPECT_FALSE(fs::exists(home.configHome() / "autostart" / "ok.desktop"));
}

TEST(LoginItem, ExecLineQuotesAndEscapes) {
    // Two layers of escaping add up inside quotes: the Exec rule puts one backslash before $, a
    // backquote, a quote or a backslash, and the file's string rule then doubles each backslash.
    // So $HOME gains two backslashes and a single backslash becomes four. A percent sign is
    // doubled because it introduces field codes, and an empty argument needs "" to survive at all.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/usr/bin/app"}, "/usr/bin/app"},
        {{"/usr/bin/app", "a b"}, "/usr/bin/app \"a b\""},
        {{"/bin/app", "$HOME"}, "/bin/app \"\\\\$HOME\""},
        {{"/bin/app", "say \"hi\""}, "/bin/app \"say \\\\\"hi\\\\\"\""},
        {{"/bin/app", "back\\slash"}, "/bin/app \"back\\\\\\\\slash\""},
        {{"/bin/app", "100%"}, "/bin/app 100%%"},
        {{"/bin/app", ""}, "/bin/app \"\""},
        {{"/bin/app", "`id`;|&"}, "/bin/app \"\\\\`id\\\\`;|&\""},
    };
    for (const auto& [argv, line] : cases) EXPECT_EQ(LoginItem::execLine(argv), line) << argv.back();
}
