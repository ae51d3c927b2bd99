/*
 * Exercises moving items to the trash: where an item lands, what its info file records, how taken
 * names are numbered and which trash directory serves an item. The fixture provides a temporary
 * home, and expected paths are joined from it as plain strings. parseInfo turns an info file back
 * into a path and a time, which the tests compare with the original item. The working directory
 * and the observer are process-wide, so the tests that change them reset them before checking
 * results.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "platform/text/PercentEncoding.h"
#include "tests/platform/fs/FsTestUtil.h"
#include "tests/support/TempHome.h"

using namespace platform;
using plexo::test::readText;
using plexo::test::writeText;

namespace {

// The Path and DeletionDate of a .trashinfo file; fails the test when its shape is wrong.
struct Info {
    std::string path;
    std::time_t deleted = 0;
};

// The whole text has to match, so an extra line or a missing final newline counts as a wrong
// shape. The failure is recorded without ending the test, and the caller gets an empty path and
// time 0 to compare.
Info parseInfo(const std::string& text) {
    static const std::regex shape("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\n");
    std::smatch m;
    Info info;
    if (!std::regex_match(text, m, shape)) {
        ADD_FAILURE() << "bad info file:\n" << text;
        return info;
    }
    // A broken escape sequence gives a text that equals no expected path, so the caller's
    // comparison fails visibly.
    info.path = PercentEncoding::decode(m[1].str()).value_or("<undecodable>");
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2.
    local.tm_year = std::stoi(m[2].str()) - 1900;
    local.tm_mon = std::stoi(m[3].str()) - 1;
    local.tm_mday = std::stoi(m[4].str());
    local.tm_hour = std::stoi(m[5].str());
    local.tm_min = std::stoi(m[6].str());
    local.tm_sec = std::stoi(m[7].str());
    // The file holds local time without a daylight saving mark. With -1 mktime works out itself
    // whether it applied; 0 would put summer dates an hour off where clocks change.
    local.tm_isdst = -1;
    info.deleted = std::mktime(&local);
    return info;
}

class TrashTest : public ::testing::Test {
protected:
    plexo::test::TempHome home;
    // Built from home, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    std::string trash = (home.dataHome() / "Trash").string();
    std::string inHome(const std::string& rel) const { return (home.home() / rel).string(); }
};

}  // namespace

TEST_F(TrashTest, MovesItemsToTheHomeTrashWithTheirInfoFile) {
    ASSERT_TRUE(FileManager::createDirectory(inHome("Drive/sub dir")));
    // The space, percent sign, non-ASCII letter, semicolon and equals sign must be escaped in the
    // info file, yet stay as they are in the name on disk.
    const std::string item = inHome("Drive/sub dir/a b%ü;=.txt");
    writeText(item, "payload");
    ASSERT_TRUE(ExtendedAttributes::set(item, "marker", "m"));

    const std::time_t before = std::time(nullptr);
    Error e;
    auto result = Trash::trashItem(item, &e);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result) << e.description();
    EXPECT_EQ(*result, trash + "/files/a b%ü;=.txt");
    EXPECT_FALSE(FileManager::exists(item));
    EXPECT_EQ(readText(*result), "payload");
    EXPECT_EQ(ExtendedAttributes::get(*result, "marker").value_or(""), "m");

    const std::string text = readText(trash + "/info/a b%ü;=.txt.trashinfo");
    // The letter ü is two bytes in UTF-8 and so becomes %C3%BC, and the percent sign itself
    // becomes %25. The slash between folders stays a slash.
    EXPECT_NE(text.find("sub%20dir/a%20b%25%C3%BC%3B%3D.txt"), std::string::npos) << text;
    Info info = parseInfo(text);
    EXPECT_EQ(info.path, item);
    // The recorded time has whole seconds, so a second of slack on both sides keeps a clock tick
    // during the call from failing the test.
    EXPECT_GE(info.deleted, before - 1);
    EXPECT_LE(info.deleted, after + 1);
    EXPECT_EQ(FileManager::permissions(trash).value_or(0), 0700u);
}

TEST_F(TrashTest, FoldersGoWholeAndRelativePathsBecomeAbsolute) {
    ASSERT_TRUE(FileManager::createDirectory(inHome("folder/inner")));
    writeText(inHome("folder/inner/f"), "f");
    // The relative path below is resolved against the working directory. It goes back to / before
    // the result is checked, so a failed assertion cannot leave later tests inside this home.
    ASSERT_EQ(::chdir(home.home().c_str()), 0);
    // The trailing slash must not count as part of the name, or the last path component would be
    // empty.
    auto result = Trash::trashItem("folder/");
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, trash + "/files/folder");
    EXPECT_EQ(readText(*result + "/inner/f"), "f");
    EXPECT_EQ(parseInfo(readText(trash + "/info/folder.trashinfo")).path, inHome("folder"));
}

TEST_F(TrashTest, NameCollisionsGetNumberedNames) {
    const std::vector<std::pair<std::string, int>> names = {{"report.txt", 1}, {"report.txt", 2},
                                                            {"archive.tar.gz", 3}, {".bashrc", 2}, {"notes", 2}};
    // The number goes in front of the last extension, so archive.tar.gz with 3 gives
    // archive.tar.3.gz. A leading dot starts no extension, hence .bashrc.2, and number 1 means the
    // name unchanged.
    const std::vector<std::string> expected = {"report.txt", "report.2.txt", "archive.tar.3.gz", ".bashrc.2",
                                               "notes.2"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Trash::candidateName(names[i].first, names[i].second), expected[i]);

    std::vector<std::string> results;
    for (int i = 0; i < 3; ++i) {
        const std::string folder = inHome("copy" + std::to_string(i));
        ASSERT_TRUE(FileManager::createDirectory(folder));
        // The content is the loop index, which later tells the three files of the same name apart.
        writeText(folder + "/report.txt", std::to_string(i));
        auto r = Trash::trashItem(folder + "/report.txt");
        ASSERT_TRUE(r);
        results.push_back(*r);
    }
    EXPECT_EQ(results, (std::vector<std::string>{trash + "/files/report.txt", trash + "/files/report.2.txt",
                                                 trash + "/files/report.3.txt"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readText(results[i]), std::to_string(i));
        // The info file shares the numbered name: files/report.2.txt goes with
        // info/report.2.txt.trashinfo, while the path inside still ends in report.txt.
        const std::string infoName = results[i].substr(results[i].rfind('/') + 1) + ".trashinfo";
        EXPECT_EQ(parseInfo(readText(trash + "/info/" + infoName)).path, inHome("copy" + std::to_string(i)) + "/report.txt");
    }
    // A file left in files/ without its info file still holds its name.
    writeText(trash + "/files/lonely", "old");
    writeText(inHome("lonely"), "new");
    EXPECT_EQ(Trash::trashItem(inHome("lonely")).value_or(""), trash + "/files/lonely.2");
    EXPECT_EQ(readText(trash + "/files/lonely"), "old");
    // Trying the taken name first must not leave an info file behind for it.
    EXPECT_FALSE(FileManager::exists(trash + "/info/lonely.trashinfo"));
}

TEST_F(TrashTest, HonoursTheDataHomeAndHome) {
    // This folder does not exist yet, so trashing the item has to create the whole chain down to
    // files/.
    const std::string data = inHome("elsewhere/data");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    EXPECT_EQ(Trash::homeTrashDirectory(), data + "/Trash");
    writeText(inHome("one"), "1");
    EXPECT_EQ(Trash::trashItem(inHome("one")).value_or(""), data + "/Trash/files/one");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Trash::homeTrashDirectory(), home.home().string() + "/.local/share/Trash");
}

TEST_F(TrashTest, ReportsMissingItemsAndRunsTheObserverFirst) {
    std::vector<std::string> seen;
    // The handler holds a reference to a local, so it is cleared before the checks and before the
    // vector goes away.
    Trash::setWillTrashHandler([&](const std::string& p) { seen.push_back(p); });
    writeText(inHome("watched"), "");
    EXPECT_TRUE(Trash::trashItem(inHome("watched")));
    Error e;
    EXPECT_FALSE(Trash::trashItem(inHome("missing"), &e));
    Trash::setWillTrashHandler(nullptr);
    EXPECT_TRUE(e.is(Error::kCocoaDomain, CocoaError::FileNoSuchFile)) << e.description();
    // The missing item is listed too: the observer is told before the item is found to be absent.
    EXPECT_EQ(seen, (std::vector<std::string>{inHome("watched"), inHome("missing")}));
}

TEST_F(TrashTest, ItemsOnOtherFileSystemsUseTheTrashAtTheirTop) {
    const std::string other = plexo::test::otherFileSystemFolder(home.root().string());
    if (other.empty()) GTEST_SKIP() << "no second file system here";
    std::string folder = other + "/plexo-trash-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    ASSERT_TRUE(::mkdtemp(folder.data()));
    // Taking the name from the unique folder makes a clash in a shared trash unlikely, so the
    // expected target needs no number.
    const std::string name = folder.substr(folder.rfind('/') + 1) + ".item";
    const std::string item = folder + "/" + name;
    writeText(item, "remote");

    Error e;
    auto target = Trash::directoryFor(item, &e);
    ASSERT_TRUE(target) << e.description();
    const std::string uid = std::to_string(::getuid());
    // Two layouts are accepted at the top of the file system: a folder of the user's own, or the
    // user's folder inside a common .Trash.
    EXPECT_TRUE(*target == other + "/.Trash-" + uid || *target == other + "/.Trash/" + uid) << *target;
    auto result = Trash::trashItem(item, &e);
    ASSERT_TRUE(result) << e.description();
    EXPECT_EQ(*result, *target + "/files/" + name);
    EXPECT_EQ(readText(*result), "remote");
    EXPECT_EQ(parseInfo(readText(*target + "/info/" + name + ".trashinfo")).path, item);
    EXPECT_FALSE(FileManager::exists(trash + "/files/" + name));

    // This lies outside the temporary home and is removed by hand. The files and info folders come
    // before their parent, since rmdir refuses a folder that still has entries.
    FileManager::removeItem(*result);
    FileManager::removeItem(*target + "/info/" + name + ".trashinfo");
    FileManager::removeItem(folder);
    // Leave no empty trash behind on the shared file system (only empty folders go).
    for (const std::string& d : {*target + "/files", *target + "/info", *target}) ::rmdir(d.c_str());
}
