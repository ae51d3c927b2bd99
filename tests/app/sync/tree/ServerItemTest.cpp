// A server item read from a typed page or item answer is the record the classic reader makes of
// the same object, and the classic reader keeps its lenient rules.
#include <gtest/gtest.h>

#include "app/api/KQFileInfo.h"
#include "app/api/KQFileListInfoResult.h"
#include "app/api/KQFolderInfo.h"
#include "app/sync/tree/ServerItem.h"

using json = nlohmann::json;

namespace {

// Compares the two records field by field. Most checks are EXPECT, so one run reports every field
// that differs; the caller's SCOPED_TRACE says which kind of answer was being read.
void expectSameRecord(const ServerItem& typed, const ServerItem& classic) {
    EXPECT_EQ(typed.resourceKey, classic.resourceKey);
    EXPECT_EQ(typed.resourceNo, classic.resourceNo);
    EXPECT_EQ(typed.resourceNumber, classic.resourceNumber);
    EXPECT_EQ(typed.resourcePath, classic.resourcePath);
    EXPECT_EQ(typed.resourceName, classic.resourceName);
    EXPECT_EQ(typed.resourceType, classic.resourceType);
    EXPECT_EQ(typed.hasSize, classic.hasSize);
    EXPECT_EQ(typed.size, classic.size);
    // This has to be an ASSERT: the block below reads both dates once the typed one is set, and
    // dereferencing an empty optional is undefined. A failure leaves this helper only, so the
    // fields below go unchecked while the calling test goes on.
    ASSERT_EQ(typed.updateDate.has_value(), classic.updateDate.has_value());
    if (typed.updateDate) {
        EXPECT_DOUBLE_EQ(typed.updateDate->timeIntervalSince1970(), classic.updateDate->timeIntervalSince1970());
    }
    EXPECT_EQ(typed.isLocked, classic.isLocked);
    EXPECT_EQ(typed.isUploaded, classic.isUploaded);
    EXPECT_EQ(typed.virus, classic.virus);
    EXPECT_EQ(typed.shareOwnership, classic.shareOwnership);
    EXPECT_EQ(typed.shareIsRoot, classic.shareIsRoot);
    EXPECT_EQ(typed.sharePermissionFolderNo, classic.sharePermissionFolderNo);
    // Compares only whether each side holds an object. Two member shares with different contents
    // pass here, so a check on their values has to be added separately.
    EXPECT_EQ(typed.memberShare.is_object(), classic.memberShare.is_object());
    EXPECT_EQ(typed.linkShare, classic.linkShare);
    // Looks at the typed record alone; the classic record's itemShare is not compared.
    EXPECT_FALSE(typed.itemShare);
}

}  // namespace

// Each JSON object takes two routes: decoded into its model and then passed to ServerItem::from,
// or handed straight to fromAnswer. Both must end in the same record, so a field added to an
// object here is tested on both routes at once.
TEST(ServerItem, TypedAnswersGiveTheRecordOfTheClassicReader) {
    // Carries neither a resourceType nor a resourceName, yet must count as a folder by listing,
    // unlike the file object below with its type "file".
    const json folder = {{"copyright", ""},        {"createDate", 1000},     {"updateDate", 2500},
                         {"parentResourceKey", "p"}, {"resourceKey", "f1"},  {"resourceNo", 12},
                         {"resourcePath", "/Team/"}, {"memberShare", {{"ownership", "R"}, {"isRoot", true}}},
                         {"linkShare", {{"shareNo", 4}, {"linkType", "view"}}}};
    const json file = {{"resourceName", "a.txt"}, {"resourceNo", 7},       {"resourceKey", "x1"},
                       {"parentResourceKey", "f1"}, {"resourceType", "file"}, {"resourceSize", 5},
                       {"createDate", 1},           {"updateDate", 3000},     {"copyright", ""},
                       {"isLocked", true},          {"virus", "detected"},    {"isUploaded", true},
                       {"resourceLocation", 0}};
    // Has a path but no resourceName, and a size of -3, so the name and the size checked at the
    // end of this test can't simply be copied from the input.
    const json info = {{"resourceKey", "x1"},  {"resourcePath", "/Team/a.txt"}, {"resourceNo", 7},
                       {"resourceType", "file"}, {"fileType", "txt"},         {"resourceSize", -3},
                       {"createDate", 1},        {"updateDate", 4000},        {"accessDate", 1},
                       {"storage", ""},          {"resourceLocation", 0},     {"copyright", ""},
                       {"folderType", ""},       {"totalFolderCount", 0},     {"totalFileCount", 0},
                       {"isLocked", false},      {"isProtected", false},      {"virus", ""},
                       {"isThumbnail", false},   {"isUploaded", true},        {"isPasswordLocked", false},
                       {"isExif", false},
                       {"memberShare",
                        {{"shareNo", 3}, {"ownership", "W"}, {"ownerId", "u1"}, {"shareUserCount", 2},
                         {"isRoot", false}, {"permissionFolderNo", 12}}}};

    auto folderModel = KQFolderInfo::decode(folder);
    // Stops the test when decoding gives nothing, since the model is dereferenced right after.
    ASSERT_TRUE(folderModel);
    {
        SCOPED_TRACE("folder page");
        expectSameRecord(ServerItem::from(*folderModel), ServerItem::fromAnswer(folder));
        EXPECT_TRUE(ServerItem::from(*folderModel).isFolderByListing());
    }
    auto fileModel = KQFileListInfoResult::decode(file);
    ASSERT_TRUE(fileModel);
    {
        SCOPED_TRACE("file page");
        expectSameRecord(ServerItem::from(*fileModel), ServerItem::fromAnswer(file));
        EXPECT_FALSE(ServerItem::from(*fileModel).isFolderByListing());
    }
    auto infoModel = KQFileInfo::decode(info);
    ASSERT_TRUE(infoModel);
    {
        SCOPED_TRACE("item information");
        expectSameRecord(ServerItem::from(*infoModel), ServerItem::fromAnswer(info));
        EXPECT_EQ(ServerItem::from(*infoModel).size, 0u) << "a negative size is none";
        // The share registry reads of the full information what it read of its encoded answer.
        const auto typed = ServerItem::from(*infoModel).shareItem();
        // Encodes the decoded model again instead of using the object above, so both sides start
        // from what the model kept.
        const auto read = KQCommonData::ShareItem::of(json(infoModel->encode()));
        EXPECT_EQ(typed.name, read.name);
        // Equality alone would also pass with two empty names. The fixed text rules that out:
        // "/Team/a.txt" must give its last part, "a.txt".
        EXPECT_EQ(typed.name, "a.txt");
        EXPECT_EQ(typed.shareId, read.shareId);
        EXPECT_EQ(typed.sharedFolderId, read.sharedFolderId);
    }
}

// What the group and share registry reads of a classic item, read once with the item.
TEST(ServerItem, TheRegistryFactsAreReadWithTheClassicItem) {
    struct Row {
        const char* what;
        json item;
        std::string name;
        std::optional<std::string> groupId;
        // Keeps apart what groupId alone can't: the number 7 and the text "7" both read as "7",
        // but only the latter is a text id.
        bool groupIdIsText;
    };
    // The rows set the order for the name: a non-empty groupFolderName wins, an empty one gives
    // way to name, and a groupFolderName of 3 is not turned into "3" but leaves the name empty.
    const Row rows[] = {
        {"folder name first", {{"groupFolderName", "Team"}, {"name", "Other"}, {"groupId", "g1"}}, "Team", "g1", true},
        {"else the name", {{"groupFolderName", ""}, {"name", "Other"}, {"groupId", "g1"}}, "Other", "g1", true},
        {"a number id", {{"name", "Team"}, {"groupId", 7}}, "Team", "7", false},
        {"a null id", {{"name", "Team"}, {"groupId", nullptr}}, "Team", std::nullopt, false},
        {"no text name", {{"groupFolderName", 3}, {"groupId", "g1"}}, "", "g1", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto group = ServerItem::fromAnswer(r.item).groupItem();
        EXPECT_EQ(group.name, r.name);
        EXPECT_EQ(group.groupId, r.groupId);
        EXPECT_EQ(group.groupIdIsText, r.groupIdIsText);
    }
    // Offers two possible names, and remoteName "Docs" must win over the path's "Other". The owner
    // and folder ids are numbers inside memberShare, and the folder id 5 must come out as the text
    // "5".
    const json shared = {{"remoteName", "Docs"},
                         {"resourcePath", "/x/Other"},
                         {"resourceNo", 1},
                         {"shareId", ""},
                         {"memberShare", {{"ownerId", 62}, {"sharedFolderId", 5}}}};
    const auto share = ServerItem::fromAnswer(shared).shareItem();
    EXPECT_EQ(share.name, "Docs");
    EXPECT_EQ(share.shareId, "101") << "an empty share id gives the owner's and number's unique id";
    EXPECT_EQ(share.sharedFolderId, "5");
    // With no remoteName the name falls back to the last part of the path.
    EXPECT_EQ(ServerItem::fromAnswer({{"resourcePath", "/x/Other"}}).shareItem().name, "Other");
    // The typed pages carry none of it.
    EXPECT_TRUE(ServerItem().groupItem().name.empty());
    EXPECT_FALSE(ServerItem().groupItem().groupId);
}

TEST(ServerItem, TheClassicReaderTakesTextsNumbersAndFlagsLeniently) {
    // Gives values in types other than the record's: a number for the text key, texts for numbers,
    // and "Y", 0 and 1 for flags.
    const json item = {{"resourceKey", 42},   {"resourceNo", "17"}, {"resourceSize", "9"}, {"isLocked", "Y"},
                       {"isUploaded", 0},     {"virus", nullptr},   {"userRole", 3},       {"plexoUserRole", "M"},
                       {"shareNo", "5"},      {"isShareRoot", 1}};
    const auto read = ServerItem::fromAnswer(item);
    EXPECT_EQ(read.resourceKey, std::optional<std::string>("42"));
    EXPECT_EQ(read.resourceNumber, std::optional<int64_t>(17));
    EXPECT_TRUE(read.hasSize);
    EXPECT_EQ(read.size, 9u);
    EXPECT_TRUE(read.isLocked);
    // The optional has three states. An explicit 0 reads as false, while an item without the key
    // leaves it empty, as the last check of this test requires.
    EXPECT_EQ(read.isUploaded, std::optional<bool>(false));
    EXPECT_FALSE(read.hasVirus) << "null counts as absent";
    // The number 3 is dropped here, whereas the number 42 of resourceKey becomes "42"; the
    // conversion to text does not extend to roles.
    EXPECT_FALSE(read.userRole) << "a role is only a listed text";
    EXPECT_EQ(read.plexoUserRole, std::optional<std::string>("M"));
    EXPECT_EQ(read.shareNo, std::optional<int64_t>(5));
    EXPECT_TRUE(read.isShareRoot);
    // The unified form's share is read of the item itself.
    ASSERT_TRUE(read.itemShare);
    // The item has no memberShare, so the root flag of this share can only come from the item's
    // own isShareRoot of 1.
    EXPECT_TRUE(read.itemShare->isRoot());

    // A missing date is the date of 0 s, an explicit null none.
    ASSERT_TRUE(ServerItem::fromAnswer(json::object()).updateDate);
    EXPECT_DOUBLE_EQ(ServerItem::fromAnswer(json::object()).updateDate->timeIntervalSince1970(), 0.0);
    // Null and a missing key differ for the date, though for virus above null counts as absent.
    // Treating them alike here would turn an explicit "no date" into 0 s.
    EXPECT_FALSE(ServerItem::fromAnswer({{"updateDate", nullptr}}).updateDate);
    EXPECT_FALSE(ServerItem::fromAnswer(json::object()).isUploaded);
}
