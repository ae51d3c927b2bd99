#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The registry of group and shared folders: server id, display name and local folder name of
// each, kept in memory and mirrored in the per-user files "GroupConfig.txt" and
// "ShareConfig.txt". Local names are made from server names only through SafeName.
class KQCommonData {
public:
    using Dictionary = nlohmann::json;  // an object
    using Text = std::optional<std::string>;

    static KQCommonData& sharedInstance();

    // What the registry reads of a group folder item and of a shared folder item, taken once
    // from the answer that listed it (`of` reads a server dictionary).
    struct GroupItem {
        std::string name;                    // "groupFolderName", else "name" (non-empty texts only)
        std::optional<std::string> groupId;  // "groupId" in text form, when listed
        bool groupIdIsText = false;          // listed as a text (not a number)
        std::string groupFolderType;         // empty when not a text
        static GroupItem of(const Dictionary& dic);
    };
    struct ShareItem {
        std::string name;            // "remoteName", else the last component of "resourcePath"
        std::string shareId;         // "shareId", else the unique id of owner and resource number
        std::string sharedFolderId;  // "memberShare"."sharedFolderId", else empty
        static ShareItem of(const Dictionary& dic);
    };

    // Group half.
    Dictionary groupNameDictionary();
    void addGroupDataWithDic(const Dictionary& dic);
    void addGroupData(const GroupItem& item);
    Text getGroupNameAndIdWithDic(const Dictionary& dic);
    Text getGroupNameAndId(const GroupItem& item);
    Text getGroupIdAndNameWithGroupId(const Text& groupId);
    Text getGroupNameWithGroupId(const Text& groupId);
    Text getGroupNameWithDic(const Dictionary& dic);
    Text getGroupNameWithGroupNameAndId(const Text& localName);
    Text getGroupIdWithGroupNameAndId(const Text& localName);
    bool canFindGroupWithGroupNameAndId(const Text& localName);
    bool getIsMessageRoomWithGroupId(const Text& groupId);
    void clearCommonData();

    // Shared-folder half.
    Dictionary shareNameDictionary();
    void addShareDataWithDic(const Dictionary& dic);
    void addShareData(const ShareItem& item);
    void updateShareRootName(const Text& name, const Text& shareID);
    Text getShareNameAndIDWithDic(const Dictionary& dic);
    Text getShareNameAndID(const ShareItem& item);
    Text getShareNameWithDic(const Dictionary& dic);
    Text getShareNameWithShareNameAndID(const Text& localName);
    Text getShareIdWithShareNameAndID(const Text& localName);
    Text getShareIdAndNameWithShareID(const Text& shareID);
    Text getShareNameWithID(const Text& shareID);
    static Text shareUniqueIDConfig(const nlohmann::json& shareID);
    static std::string getShareIDWithDic(const Dictionary& dic);
    static std::string getShareUniqueID(const Dictionary& dic);
    static std::string shareUniqueID(int64_t ownerId, int64_t resourceNo);


private:
    KQCommonData() = default;
    struct Half {
        std::recursive_mutex mutex;
        Dictionary entries = Dictionary::object();
    };
    Dictionary& loadedLocked(Half& half, const std::string& file);
    // The key and record whose local folder name (under nameKey) matches, by the name rule.
    std::optional<std::pair<std::string, Dictionary>> findByLocalName(Half& half, const std::string& file,
                                                                 const char* nameKey, const std::string& localName);

    Half groups_;
    Half shares_;
};
