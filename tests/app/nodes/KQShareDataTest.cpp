// Share data from server dictionaries and through its archives.
#include <gtest/gtest.h>

#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeExtension.h"

using nlohmann::json;

TEST(KQShareData, MemberSharesFromItemsAndDictionaries) {
    auto nullShare = KQFileMemberShare::initWithItemDictionary({{"shareNo", nullptr}, {"isShareRoot", true}});
    EXPECT_FALSE(nullShare.isRoot());
    EXPECT_FALSE(nullShare.ownership());
    EXPECT_FALSE(nullShare.shareNo());

    struct Case {
        json item;
        bool root;
    } cases[] = {
        {{{"shareNo", 1}, {"permissionId", 0}, {"permissionFolderNo", 12}, {"resourceNo", 12}}, true},
        {{{"shareNo", 1}, {"permissionFolderNo", 12}, {"resourceNo", 12}}, false},
        {{{"shareNo", 1}, {"permissionFolderNo", 12}, {"resourceNo", 12}, {"isShareRoot", true}}, true},
        {{{"shareNo", 1}, {"permissionId", 3}, {"permissionFolderNo", 11}, {"resourceNo", 12}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(KQFileMemberShare::initWithItemDictionary(c.item).isRoot(), c.root) << c.item;

    auto share = KQFileMemberShare::initWithDictionary(
        {{"permissionId", 7}, {"permissionFolderNo", "12"}, {"ownership", "R"}, {"isRoot", "1"}, {"commentCount", 4}});
    EXPECT_EQ(share.permissionId(), "7");
    EXPECT_EQ(share.permissionFolderNo(), 12);
    EXPECT_TRUE(share.isReadOnly());
    EXPECT_FALSE(share.isEditable());
    EXPECT_TRUE(share.isRoot());
    EXPECT_EQ(share.commentCount(), 4);
    EXPECT_EQ(KQFileMemberShare::initWithDictionary({{"ownership", "W"}}).permissionFolderNo(), 0);
    auto copy = share.duplicate();
    EXPECT_FALSE(copy.isRoot());
    EXPECT_EQ(copy.permissionId(), "7");
    EXPECT_EQ(share.description(), "shareNo=(null)&commentCount=4&isRoot=1&ownership=R&ownerId=&permissionId=7&permissionFolderNo=12");
}

TEST(KQShareData, GroupRolesShareNumbersAndArchivesRoundTrip) {
    KQMergeExtension extension;
    for (auto [role, identity] : {std::pair{"M", 0}, {"S", 1}, {"m", 2}, {"", 2}}) {
        extension.setPlexoUserRole(std::string(role));
        EXPECT_EQ(extension.indentity(), identity) << role;
    }
    json permission = {{"permissionId", 345}};
    KQFileSharedProperty property = KQFileSharedProperty::sharePropertyMemberShare(&permission, nullptr);
    extension.setOriginShareNo(77);
    EXPECT_EQ(extension.loadShareNoWithShareProperty(&property, true), 345);
    EXPECT_EQ(extension.loadShareNoWithShareProperty(&property, false), 77);

    extension.setGroupFolderType(std::string("E"));
    extension.setGroupId(std::string("g"));
    extension.setOwnerIdc(std::string("o"));
    const nlohmann::json rootShare = {{"isRoot", true}};
    const auto rootProperty = KQFileSharedProperty::sharePropertyMemberShare(&rootShare, nullptr);
    extension.loadShareTypeWithProperty(&rootProperty);  // a root member share sets the flag
    auto back = KQBaseCoding::unarchive<KQMergeExtension>(extension.encodeWithCoder());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isExternalGroup());
    EXPECT_EQ(back->groupId(), "g");
    EXPECT_EQ(back->originShareNo(), 77);
    EXPECT_TRUE(back->localIsSetPermission());
    EXPECT_EQ(back->description(), "groupFolderType=E&plexoUserRole=&groupId=g&ownerIdc=o&shareNo=77");
    // Every stored field is accepted, the stored identity and external flag are not believed.
    auto full = KQBaseCoding::unarchive<KQMergeExtension>(
        R"({"$class":"KQMergeExtension","_isExternalGroup":1,"_indentity":5,"_groupFolderType":"D","_ownerid":"",)"
        R"("_shareNo":3,"_originShareNo":4,"_plexoUserRole":"M","_groupId":"g","_ownerIdc":"c","_localIsSetPermission":0})");
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->isExternalGroup());
    EXPECT_EQ(full->indentity(), 0);
    EXPECT_EQ(full->shareNo(), 3);

    json link = {{"shareNo", 5}, {"isSecurity", true}, {"linkType", "L"}};
    KQFileSharedProperty both =
        KQFileSharedProperty::sharePropertyItem({{"shareNo", 2}, {"ownership", "R"}, {"isShareRoot", true}}, &link);
    auto again = KQBaseCoding::unarchive<KQFileSharedProperty>(both.encodeWithCoder());
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->memberShare());
    EXPECT_TRUE(again->memberShare()->isReadOnly());
    ASSERT_TRUE(again->linkShare());
    EXPECT_EQ(again->linkShare()->shareNo(), 5);
    EXPECT_EQ(again->linkShare()->description(), "shareNo=5&isSecurity=1&linkType=L");
    EXPECT_EQ(KQFileSharedProperty().description(), "");
}
