#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "finder-relay/BadgeHelper.h"
#include "finder-relay/FinderMenu.h"
#include "tests/support/TempHome.h"

using namespace relay;
using nlohmann::json;

namespace {

struct MenuFixture : ::testing::Test {
    plexo::test::TempDir dir;
    BadgeHelper badges;
    std::string folderA, folderB, file;

    void SetUp() override {
        folderA = (dir.path() / "A").string();
        folderB = (dir.path() / "B").string();
        file = (dir.path() / "f.txt").string();
        std::filesystem::create_directory(folderA);
        std::filesystem::create_directory(folderB);
        std::ofstream(file) << "x";
    }

    static json menu(const json& paths, json items = json::array({{{"kFinderMenuItemActionKey", 19},
                                                                   {"kFinderMenuItemNameKey", "Keep"},
                                                                   {"kFinderMenuItemCurrentStatus", 4},
                                                                   {"extra", true}}})) {
        return {{"kFinderPathKey", paths.dump()}, {"kFinderMenuItemInfoKey", items}};
    }
    json complete(const json& m) { return addFolderFreeMenuItem(m, badges, "Free up space"); }
};

const json kFreeItem = {
    {"kFinderMenuItemActionKey", 1}, {"kFinderMenuItemNameKey", "Free up space"}, {"kFinderMenuItemCurrentStatus", 2}};

TEST_F(MenuFixture, OneFolderWithDownloadedContentGetsTheFreeItemLast) {
    badges.addNodeObject(folderA + "/x", folderA);
    badges.setBadge(folderA + "/x", 0x0002);
    const json in = menu(json::array({folderA}));
    json expected = in;
    expected["kFinderMenuItemInfoKey"].push_back(kFreeItem);
    EXPECT_EQ(complete(in), expected);

    // No recorded children: the folder's own storaged status decides.
    badges.setBadge(folderB, 0x0021);
    EXPECT_EQ(complete(menu(json::array({folderB})))["kFinderMenuItemInfoKey"].back(), kFreeItem);
}

TEST_F(MenuFixture, MenuPassesUnchanged) {
    badges.setBadge(folderA, 0x0002);
    badges.setBadge(folderB, 0x0002);
    badges.setBadge(file, 0x0002);
    badges.setBadge(folderA + "/c", 0x0004);
    badges.addNodeObject(folderA + "/c", folderA);
    const std::string cloudFolder = (dir.path() / "C").string();
    std::filesystem::create_directory(cloudFolder);
    badges.setBadge(cloudFolder, 0x0004);
    badges.setBadge(cloudFolder + "/c", 0x0004);
    badges.addNodeObject(cloudFolder + "/c", cloudFolder);
    const std::string gone = (dir.path() / "gone").string();
    badges.setBadge(gone, 0x0002);

    const json cases[] = {
        menu(json::array({folderA, folderB})),  // two selected
        menu(json::array({file})),              // not a folder
        menu(json::array({cloudFolder})),       // online only
        menu(json::array({gone})),              // no longer on disk
        menu(json::array()),
        menu(json::array({folderB, 3})),
        menu(json::array({folderB}), json::array({{{"kFinderMenuItemActionKey", 1}, {"kFinderMenuItemNameKey", "F"}}})),
        menu(json::array({folderB}), json::object()),
        menu(json::array({folderB}), json::array({"not an item"})),
        {{"kFinderPathKey", "not json"}, {"kFinderMenuItemInfoKey", json::array()}},
        {{"kFinderPathKey", json::array({folderB})}, {"kFinderMenuItemInfoKey", json::array()}},
    };
    for (const auto& m : cases)
        EXPECT_EQ(complete(m), m) << m.dump();
}

TEST_F(MenuFixture, ActionsThatAreNotTheIntegerOneArePassedOver) {
    badges.setBadge(folderA, 0x0001);
    const json items = json::array({{{"kFinderMenuItemNameKey", "no action"}},
                                    {{"kFinderMenuItemActionKey", "1"}},
                                    {{"kFinderMenuItemActionKey", 1.5}}});
    const json out = complete(menu(json::array({folderA}), items));
    ASSERT_EQ(out["kFinderMenuItemInfoKey"].size(), 4u);
    EXPECT_EQ(out["kFinderMenuItemInfoKey"][3], kFreeItem);
}

TEST(MenuJson, TextsRoundTrip) {
    EXPECT_EQ(stringWithJsonObj(json()), "");
    const json obj = {{"KQFinderSyncPathKey", "/r/caf\xC3\xA9"}, {"KQFinderSyncStatusKey", 0x22}};
    auto text = stringWithJsonObj(obj);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find('\n'), std::string::npos);  // pretty-printed
    EXPECT_EQ(objWithJsonString(*text), obj);
    EXPECT_FALSE(objWithJsonString("{"));
    EXPECT_FALSE(stringWithJsonObj(json("\xFF")));  // not UTF-8
}

}  // namespace
