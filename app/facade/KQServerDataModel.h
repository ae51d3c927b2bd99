#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/KQJobInfo.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

class KQLocalSyncInfo;
class KQMergeBase;
class KQMergeFile;
class KQFileLockDetailInfo;
class CallSyncAPIFinishedDelegate;

// The blocking facade over both request layers: each call sends its request, parks the calling
// thread until the one completion has run (on the request layer's own concurrent queue), and
// answers a plain value. Never call it on the main thread (asserted in debug builds) nor on a
// serial queue that a request layer delivers to. Every wait is bounded: a request whose answer
// is lost ends after the request's own time-out plus a margin, as a time-out error
// (URL domain, -1001) or the fail code of one.
//
// Lists are the service's JSON objects as they came (arrays of objects); none means failure.
// An error out-parameter is optional; where a call hands over "no error" it writes an empty
// Error (empty domain).
class KQServerDataModel {
public:
    using Json = nlohmann::json;
    using Success = std::function<void(const Json&)>;
    using Failure = std::function<void(const platform::Error&)>;
    // One page step: the page number and the stop flag the step sets to end the loop.
    using PageBlock = std::function<void(int64_t page, bool& stop)>;

    // Upper bounds of the waits: the request layers' own time-outs plus a margin.
    static constexpr std::chrono::milliseconds kWaitMargin{std::chrono::seconds(30)};
    static constexpr std::chrono::milliseconds kClassicWaitLimit{std::chrono::seconds(60) + kWaitMargin};
    static constexpr std::chrono::milliseconds kTypedWaitLimit{std::chrono::seconds(30) + kWaitMargin};
    // Classic downloads: their request bound is an idle bound, so the whole wait gets room.
    static constexpr std::chrono::milliseconds kTransferWaitLimit{std::chrono::hours(2)};
    // Deployment settings in milliseconds that replace the bounds (none or not above zero: the
    // built-in one).
    static constexpr const char* kClassicWaitLimitSetting = "ClassicWaitLimitMs";
    static constexpr const char* kTypedWaitLimitSetting = "TypedWaitLimitMs";
    static constexpr const char* kTransferWaitLimitSetting = "TransferWaitLimitMs";
    static std::chrono::milliseconds classicWaitLimit();
    static std::chrono::milliseconds typedWaitLimit();
    static std::chrono::milliseconds transferWaitLimit();
    // The error a caller receives when a wait ran out.
    static platform::Error waitExpiredError();

    // What the facade asks of the sync engine and the local database (set by those layers).
    // Whether the sync engine is stopped: page loops end early. Default: never stopped.
    static void setSyncEngineStoppedCheck(std::function<bool()> check);
    // The "topic" (group id) of every synced-folder row of target Group, one entry per row.
    static void setSyncedGroupTopicsProvider(std::function<std::vector<std::optional<std::string>>()> provider);
    // Whether a local path is a placeholder now (set by the local file layer). Default: never.
    static void setPlaceholderCheck(std::function<bool(const std::string& path)> check);
    // Makes the resource-location registry refresh its root lists through this facade.
    static void installResourceConfigRefresher();
    // Reloads the personal-folder flag whenever the request layer posts its reload event.
    static void installPersonalFolderReloader();

    // ---- Server time, session, folder children and change lists ----

    // Extends the session on the authentication host; the success block receives the answer.
    static void refreshCookieSuccess(Success success, Failure failure);
    // The server's time, none when no answer came.
    static std::optional<platform::Date> getServerTime();
    // Every child of a folder, paged by cursor; none after a failed page (the error out holds it).
    static std::optional<Json> getResourceList(const std::optional<std::string>& resourceKey, const std::string& path,
                                               platform::Error* error = nullptr);
    static std::optional<Json> getResourceList(const std::optional<std::string>& resourceKey,
                                               int64_t resourceLocation, platform::Error* error = nullptr);
    // The children, each with "groupId" set to the given id where it has no valid one.
    static std::optional<Json> returnServerGroupSubFolderWithRsk(const std::optional<std::string>& resourceKey,
                                                                 const std::string& path,
                                                                 const std::optional<std::string>& groupId);
    // Every change since the base time (ms), paged by 1000. On success the base time becomes the
    // server base time of the last page. When any page fails, the answer is none, the base time
    // stays as it was, and the error out (when given) holds the page's error.
    static std::optional<Json> getUpdateListV2(const std::optional<std::string>& resourceKey,
                                               int64_t resourceLocation, int64_t& basetime,
                                               platform::Error* error = nullptr);
    // One change-list page: the answer's "result" ("updateList", "serverBaseTime"), none on failure.
    static std::optional<Json> requestUpdatelistV2(const std::optional<std::string>& resourceKey,
                                                   int64_t resourceLocation, int64_t basetime, int64_t startNum,
                                                   platform::Error* error = nullptr);
    static constexpr int64_t kUpdateListPageSize = 1000;
    // The administrator's blocked extensions answer ("returnCode", "services", "extensions").
    static std::optional<Json> getAdminFilterFileList(const std::optional<std::string>& domainId);
    // The display name of a server path: for folders the last named part, else the last component.
    static std::string returnNameBasedResourcePath(const std::string& path, const std::string& type);
    // Calls the block with pages 0, 1, 2, ... until it sets the stop flag (at least once).
    static void repeatRequestDataToEnd(const PageBlock& block);
    // Folders the user shares, one page of 1000 by update time.
    static std::optional<Json> requstSharingList(int64_t page, platform::Error* error = nullptr);
    // The items whose "ownership" is null or not "N".
    static Json filterNopermissionItem(const Json& items);
    // Stores the web domain of the documents service under "kZMBOpenWebDomain".
    static void sendZmbOpenWebDomain();
    static constexpr const char* kZMBOpenWebDomainKey = "kZMBOpenWebDomain";
    // Older child lists paged by row offset (1000 per page).
    static std::optional<Json> getAllSubFoldersList(const std::optional<std::string>& resourceKey,
                                                    const std::string& path, platform::Error* error = nullptr);
    static std::optional<Json> requestSubfoldersList(const std::optional<std::string>& resourceKey,
                                                     int64_t resourceLocation, int64_t startNum,
                                                     platform::Error& error);
    static std::optional<Json> requestSubfoldersList2(const std::optional<std::string>& resourceKey,
                                                      int64_t resourceLocation, int64_t startNum,
                                                      platform::Error& error);
    static std::optional<Json> getAllSubFilelist(const std::vector<std::string>& folderKeys,
                                                 platform::Error* error = nullptr);
    static std::optional<Json> requestSubfilesList(const std::vector<std::string>& folderKeys, int64_t startNum,
                                                   platform::Error& error);
    static std::optional<Json> requestSubfilesList2(const std::vector<std::string>& folderKeys, int64_t startNum,
                                                    platform::Error& error);

    // ---- Root lists and share-link settings ----

    static constexpr int64_t kShareFolderPageSize = 200;
    static constexpr size_t kHiddenGroupChunk = 100;
    // One page of the folders shared with the user ("result.list").
    static std::optional<Json> getShareFolderList(int64_t startNum);
    // Every shared folder; refreshes the registry's shared-folder maps. On a failed page the
    // failure block (when given) runs once with no error and the answer is none.
    static std::optional<Json> getShareFolderAllFiles(const std::function<void(const platform::Error*)>& failure = {});
    // The group roots (with the synced groups the list leaves out) as classic group items.
    static std::optional<Json> getGroupRootFolders(platform::Error* error = nullptr);
    // The server objects of synced groups missing from `groups`, fetched by id in chunks of 100.
    static std::optional<Json> getLocalGroupRootFolders(const Json& groups, platform::Error* error = nullptr);
    // The company's shared-drive roots.
    static std::optional<Json> getPublicRootFolders(platform::Error* error = nullptr);
    // Share-link settings of a group folder, none on failure.
    static std::optional<Json> loadGroupShareLinkConfig(const std::optional<std::string>& groupId,
                                                        const std::string& path, bool isMessageRoom);
    // The shared-folder information, none on failure or without a share number.
    static std::optional<Json> loadSharedShareLinkConfig(const std::optional<std::string>& shareNo,
                                                         const std::string& path);
    // A "collaboDrives" object as the classic group item the application reads.
    static Json groupRootItem(const Json& collaboDrive);

    // ---- Folder selection entries and check states (KQServerDataModelSelection.cpp) ----

    // The synced-folder rows of one sync target; states are 1 checked, -1 partly, 0 unchecked.
    using ConfigList = std::vector<KQLocalSyncInfo>;
    using SubFolderBlock = std::function<void(bool leftOut)>;
    static constexpr const char* kVirtualFolderName = "<not in folder's files>";
    static constexpr const char* kVirtualFolderType = "virtualFolderType";
    static constexpr int64_t kChecked = 1;
    static constexpr int64_t kPartlyChecked = -1;
    static constexpr int64_t kUnchecked = 0;

    static Json getGroupList(const ConfigList& configList);
    static Json getPublicList(const ConfigList& configList);
    static Json getSharedFolderStateList(const ConfigList& configList);
    static Json getSharedFolderWithResult(const Json& result, const platform::Error* error,
                                          const ConfigList& configList);
    // None for a key that is not a valid text (the block is not called then, nor after a failed
    // listing, which answers an empty array).
    static std::optional<Json> returnServerSubFolderListInfo(const std::optional<std::string>& resourceKey,
                                                             const std::string& relativePath,
                                                             const std::optional<std::string>& groupId,
                                                             const ConfigList& configList,
                                                             const std::optional<int64_t>& orginalSate,
                                                             const SubFolderBlock& block);
    static std::optional<Json> returnServerSubFolderListInfo(const std::optional<std::string>& resourceKey,
                                                             const std::string& relativePath,
                                                             const std::optional<std::string>& groupId,
                                                             const ConfigList& configList,
                                                             const std::optional<int64_t>& orginalSate);
    static Json returnFoldersAndFilesWithResult(const Json& result, const std::string& parentReskey,
                                                const ConfigList& configList, const std::optional<int64_t>& state);
    // None without a file array (null) or without a path.
    static std::optional<Json> checkVirtualFolder(const Json& files, const std::string& parentPath,
                                                  const std::string& parentReskey, const ConfigList& configList,
                                                  const std::optional<std::string>& groupId);
    static bool isAllChildFolderSelect(const std::optional<std::string>& path, const ConfigList& configList,
                                       int64_t childrenCount);
    static int64_t returnCheckStaus(const ConfigList& configList, const std::optional<std::string>& resourcePath,
                                    bool isFolder, const std::optional<std::string>& groupId);

    // ---- Server file operations, transfers and locks ----

    // Fail codes of a classic download. The node is the file's tree node; the delegate is told
    // the same code before the call returns.
    static int64_t downloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                         const std::string& localPath, const std::optional<std::string>& resourceKey,
                                         CallSyncAPIFinishedDelegate* delegate,
                                         const std::optional<platform::Date>& modifyTime);
    static int64_t uploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                       const std::optional<std::string>& parentKey, const std::string& originalPath,
                                       const std::string& reourceName, int64_t resourceSize,
                                       CallSyncAPIFinishedDelegate* delegate);
    // The lock of a file, none on failure or without resource key.
    static std::shared_ptr<KQFileLockDetailInfo> getFileLockInfo(const std::shared_ptr<KQMergeBase>& node);
    // 0 unlocked, 1 refused or no key, else the mapped fail code.
    static int64_t unlockServerFile(const std::optional<std::string>& resourceKey, const std::string& path);
    static bool relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                                  const std::string& path);
    // Reloads KQUserInfo::isUserivatefolder from the user configuration (kept on failure).
    static void loadUsePrivateFolder();
    static int64_t copyServerItem(const std::optional<std::string>& fromKey, const std::optional<std::string>& toParentKey,
                                  const std::string& name, const std::string& destPath, bool overWrite,
                                  const std::function<void(const std::optional<std::string>&)>& success = {});
    static KQServerResult moveItemAtPath(const std::optional<std::string>& fromKey,
                                         const std::optional<std::string>& toParentKey, const std::string& newName,
                                         const std::string& destPath, bool isOverWrite);
    static int64_t getSyncFailCodeFromResponseResult(const Json& answer);
    static std::optional<Json> syncLegacyInfoWithResouceKey(const std::string& resourceKey);

    // The "code" of an answer compared with 0 (text "0" and number 0 both count).
    static bool isCodeZero(const Json& answer);
    // The "code" as an integer (a numeric text is read as a decimal number); 0 when absent.
    static int64_t codeOf(const Json& answer);
    // The "message" text, "" when absent.
    static std::string messageOf(const Json& answer);

private:
    KQServerDataModel() = delete;
};
