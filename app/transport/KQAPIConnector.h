/*
 * Declares a connector whose state is a server URL, three identity texts and a resource location,
 * and whose methods each start one kind of request. Choose the server and location first, then
 * call a send method with two callbacks; both may be empty. Methods that take a Text for a
 * required key report a missing one through the failure callback, apart from sendZmbOpenDomain,
 * which then does nothing. Methods that return a value instead of taking a success callback block
 * the calling thread.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/transport/KQHTTPNetWorkInfo.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The client of the classic drive endpoints: one connector per call, pointed at a server and
// a resource location. Answers arrive on the classic client's background queue.
class KQAPIConnector {
public:
    using Answer = nlohmann::json;
    using Success = std::function<void(const Answer&)>;
    using Failure = std::function<void(const platform::Error&)>;
    using Parameters = platform::Value::Dictionary;
    using Text = std::optional<std::string>;

    // Present with the value "true" in errors that strict handling builds from a server answer.
    // Failures for missing arguments and those from change-list requests do not carry it.
    static constexpr const char* kCustomErrorKey = "KQAPIConnectorResponseCustomErrorKey";

    KQAPIConnector(const Text& tenantId, const Text& userId, const Text& domainId);
    // The location applies to requests whose URL passes through moved(); the others keep the
    // location set on the factory.
    KQAPIConnector(const Text& tenantId, const Text& userId, const Text& domainId, int64_t resourceLocation);

    std::string apiURL() const;
    void setApiURL(const std::string& url);
    Text dmainId() const;
    void setDmainId(const Text& id);
    Text tenantId() const;
    void setTenantId(const Text& id);
    Text userIdNo() const;
    void setUserIdNo(const Text& id);
    int64_t resourceLocation() const { return resourceLocation_; }
    // Affects requests started afterwards, as the location is written into the URL when a method
    // is called.
    void setResourceLocation(int64_t location) { resourceLocation_ = location; }
    // A reference to the member, so it shows later setApiInfo calls and must not outlive the
    // connector.
    const KQHTTPNetWorkInfo& apiInfo() const { return apiInfo_; }
    void setApiInfo(const KQHTTPNetWorkInfo& info);
    // The classic file host of the session, and the authentication host.
    void setCMSServerInfo(const std::string& host);
    void setRefreshCookieAddress();

    static void invokeSuccessBlockIfNeeded(const Success& block, const Answer& object);
    static void invokeFailureBlockIfNeeded(const Failure& block, const platform::Error& error);

    // A GET whose non-zero result code becomes an error (the "strict" answer handling).
    void sendGetRequestToUrl(const std::string& url, const Parameters& params,
                             const std::optional<std::map<std::string, std::string>>& header, Success success,
                             Failure failure);

    void sendPublicFolderListSuccess(Success success, Failure failure);
    void sendSharedList(const std::string& sort, const std::string& order, int64_t startNum, int64_t pagingRow,
                        Success success, Failure failure);
    void sendShareList(const std::string& sort, const std::string& order, int64_t startNum, int64_t pagingRow,
                       Success success, Failure failure);
    void sendGetServerTime(Success success, Failure failure);
    // A missing cursor asks for the first part of the list.
    void sendResourceList(const std::string& resourceKey, const Text& cursor, Success success, Failure failure);
    void sendFolderListRequest(const Text& resourceKey, int64_t startNum, int64_t pagingRow, Success success,
                               Failure failure);
    // baseTime is required although it is optional in type; startNum and pagingRow may be left
    // unset.
    void sendUpdateListV2Reqquest(const Text& resourceKey, const std::optional<int64_t>& baseTime,
                                  const std::optional<int64_t>& startNum, const std::optional<int64_t>& pagingRow,
                                  Success success, Failure failure);
    void sendPostFilesListRequest(const std::vector<std::string>& resourceKeys, int64_t startNum, int64_t pagingRow,
                                  Success success, Failure failure);
    void refreshCookieFromServerSuccess(Success success, Failure failure);
    void syncSharelinkConfigGroupWithGroupId(const std::string& groupId, Success success, Failure failure);
    void relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                           Success success, Failure failure);
    // The answer to lock and unlock comes with its result code unchecked by this class, so the
    // success callback must read it.
    void sendUnlockFile(const Text& resourceKey, Success success, Failure failure);
    void sendLockFile(const Text& resourceKey, Success success, Failure failure);
    void sendFileCommand(const std::string& path, const Text& resourceKey, Success success, Failure failure);
    // Takes a plain string key, so there is no missing-key failure as in sendUnlockFile.
    void sendFileUnlock(const std::string& resourceKey, const std::string& lockToken, Success success,
                        Failure failure);
    void downloadFileFromServerResourceKey(const Text& resourceKey, const std::string& destinationFilePath,
                                           std::function<void()> success, Failure failure);
    void sendFileCopy(const Text& resourceKey, const Text& toParentKey, const std::string& resourceName,
                      bool overWrite, Success success, Failure failure);
    void sendFileMove(const Text& resourceKey, const Text& toParentKey, const std::string& resourceName,
                      bool isOverWrite, Success success, Failure failure);
    // Blocking: the answer, or none (the error block tells why).
    std::optional<Answer> checkUploadFromServerResourceName(const std::string& resourceName, int64_t resourceSize,
                                                            const Text& parentKey, Failure errorBlock);
    // Blocking as well, but without a reason when it returns none.
    std::optional<Answer> legacyInfoWithResouceKey(const std::string& resourceKey);
    // Blocking totals in bytes: 0 for no keys, -2 when a batch fails.
    int64_t getFilesSize(const std::vector<std::string>& resourceKeys);
    int64_t getFolderListSize(const std::vector<std::string>& resourceKeys);
    // The queries must have the form that sizeQueries builds. isFolder picks the endpoint only; it
    // does not change how the sizes are added.
    int64_t totalSizeForFolder(bool isFolder, const std::vector<std::string>& queries);
    static std::vector<std::string> sizeQueries(const std::vector<std::string>& resourceKeys);

    void sendAdminForFilterFileList(Success success, Failure failure);
    void sendZmbOpenDomain(const Text& userIdNo, Success success, Failure failure);
    void sendGetTokenCodeRequestSuccess(Success success, Failure failure);

private:
    // Decides what a failing answer looks like: Strict adds the request parameters and
    // kCustomErrorKey and accepts an existing folder, ChangeList passes on the bare message and
    // code.
    enum class Mode { Strict, ChangeList };
    void strictGet(const std::string& url, const Parameters& params, Mode mode, Success success, Failure failure);
    std::string moved(const std::string& url) const;

    // Guards the URL and the three texts. It is mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::string apiURL_;
    Text dmainId_, tenantId_, userIdNo_;
    // 0 means no location of its own, and URLs then stay as the factory built them.
    int64_t resourceLocation_ = 0;
    // Set together with apiURL_ by setApiInfo; setApiURL leaves it alone.
    KQHTTPNetWorkInfo apiInfo_;
};
