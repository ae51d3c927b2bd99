// The blocking facade: the shared-folder, group and shared-drive root lists, and share-link settings.
#include "app/api/KQNetwork.h"
#include "app/api/SyncApi.h"
#include "app/core/KQDateHelper.h"
#include "app/log/KQLog.h"
#include "app/transport/KQAPIConnector.h"
#include "app/shared/core/BlockingCall.h"
#include "app/transport/KQResourceConfig.h"
#include "app/facade/KQServerDataModel.h"
#include "platform/dispatch/Queue.h"

using Json = KQServerDataModel::Json;
using platform::Error;

// Entries may be nullopt; getLocalGroupRootFolders skips those before comparing ids.
std::vector<std::optional<std::string>> KQServerDataModelSyncedGroupTopics();  // KQServerDataModelLists.cpp

namespace {

// Returns a pointer into object, so it is valid only while that object lives unchanged. A
// non-object or an absent key gives nullptr, which lets callers step through nested fields. A key
// holding JSON null still gives a non-null pointer, so callers that care test is_null or the type
// themselves.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// One typed request answered with a JSON object, waited for within the typed bound.
// Answers (object, error): exactly one is set.
std::pair<std::optional<Json>, std::optional<Error>> typedObjectWait(const RequestTarget& target) {
    auto call = BlockingCall<std::optional<Json>>::make(std::nullopt);
    // The handler captures call by value because the wait below is bounded: an answer that comes
    // after it has expired must not reach into this stack frame.
    KQNetwork::send(target, KQNetwork::makeRetryCounter(0), [call](const RequestResult& r) {
        auto mapped = KQNetwork::mapJSONDictionary(r);
        if (mapped.ok()) call->finish(std::move(mapped.value));
        else call->finish(std::nullopt, KQNetwork::toError(*mapped.error));
    });
    call->wait(KQServerDataModel::typedWaitLimit(), KQServerDataModel::waitExpiredError());
    return {call->result(), call->error()};
}

// The connector is shared so that the request handlers can hold it too. The root lists use
// location 0, while share-link settings use the location looked up from a path.
std::shared_ptr<KQAPIConnector> connector(int64_t location) {
    return std::make_shared<KQAPIConnector>(std::nullopt, std::nullopt, std::nullopt, location);
}

// Brings ids to one text form, so the number 42 and the string "42" compare equal. Other JSON
// types give nullopt, which matches no id.
std::optional<std::string> textOf(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
    return std::nullopt;
}

}  // namespace

// ---- Shared folders ----

std::optional<Json> KQServerDataModel::getShareFolderList(int64_t startNum) {
    auto api = connector(0);
    auto call = BlockingCall<std::optional<Json>>::make(std::nullopt);
    api->sendSharedList(
        "name", "asc", startNum, kShareFolderPageSize,
        [api, call](const Json& answer) {
            const Json* r = member(answer, "result");
            const Json* list = r ? member(*r, "list") : nullptr;
            call->finish(list && list->is_array() ? std::optional<Json>(*list) : std::nullopt);
        },
        [api, call](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "getShareFolderList failed with error: {}", e.description());
            call->finish(std::nullopt, e);
        });
    call->wait(classicWaitLimit(), waitExpiredError());
    return call->result();
}

// Collects pages until a short one arrives, then saves the whole list as the share config. Any
// failed page drops what was collected and saves nothing, so a partial list does not replace the
// stored one. The callback may be empty; when called, it gets nullptr, meaning failure without
// details.
std::optional<Json> KQServerDataModel::getShareFolderAllFiles(const std::function<void(const Error*)>& failure) {
    Json collected = Json::array();
    int64_t start = 0;
    while (true) {
        auto page = getShareFolderList(start);
        if (!page) {
            if (failure) failure(nullptr);
            return std::nullopt;
        }
        for (const auto& folder : *page) collected.push_back(folder);
        // A page below the full size is the last. If the size were 100, 250 folders would come
        // from offsets 0, 100 and 200, the third page holding 50. With exactly 200 folders, the
        // third page is empty and ends the loop.
        if (static_cast<int64_t>(page->size()) < kShareFolderPageSize) {
            KQResourceConfig::saveResourceConfigWithServerList(collected, kKQSyncTargetShare);
            return collected;
        }
        start += kShareFolderPageSize;
    }
}

// ---- Group folders ----

Json KQServerDataModel::groupRootItem(const Json& drive) {
    // Starts from a copy of the drive, so fields not touched below pass through unchanged. A
    // non-object drive gives an item with just the two fixed fields.
    Json item = drive.is_object() ? drive : Json::object();
    // A missing or null value erases the key, so an item does not keep a stale field of the same
    // name from the copied drive.
    auto setOrRemove = [&item](const char* key, const std::optional<Json>& value) {
        if (value && !value->is_null()) item[key] = *value;
        else item.erase(key);
    };
    // Reads from drive rather than item, so the results do not depend on which item keys were
    // already rewritten or erased.
    auto from = [&drive](const char* key) -> std::optional<Json> {
        const Json* v = member(drive, key);
        return v ? std::optional<Json>(*v) : std::nullopt;
    };
    setOrRemove("groupFolderName", from("collaboDriveName"));
    setOrRemove("groupId", from("collaboDriveId"));
    setOrRemove("resourceKey", from("rootFileId"));
    setOrRemove("shareNo", from("shareNo"));
    item.erase("resourceNo");
    // An empty type string maps to "O", whereas a missing, non-string or unlisted type leaves this
    // unset and groupFolderType is removed.
    std::optional<Json> type;
    if (auto t = from("type"); t && t->is_string()) {
        const std::string& v = t->get_ref<const std::string&>();
        if (v.empty()) type = "O";
        else if (v == "EXT_GROUP") type = "E";
        else if (v == "GROUP") type = "D";
        else if (v == "MESSAGE") type = "MESSAGE";
        else if (v == "ORGUNIT") type = "G";
    }
    setOrRemove("groupFolderType", type);
    std::optional<Json> role;
    if (auto r = from("myRole"); r && r->is_string()) {
        if (*r == "ADMIN") role = "M";
        else if (*r == "MEMBER") role = "U";
    }
    setOrRemove("plexoUserRole", role);
    item["resourceType"] = "folder";
    item["ownership"] = "W";
    // The text date is replaced by whole seconds since 1970: "1970-01-02T09:00:00+09:00" becomes
    // 86400. If the value is not a string or does not parse, createdTime is removed instead of
    // staying as text.
    std::optional<Json> created;
    if (auto c = from("createdTime"); c && c->is_string()) {
        if (auto date = platform::Date::parse(c->get<std::string>(), "yyyy-MM-dd'T'HH:mm:ssZZZZZ", "", "en_US_POSIX"))
            created = static_cast<int64_t>(date->timeIntervalSince1970());
    }
    setOrRemove("createdTime", created);
    return item;
}

// Fetches the drives whose ids appear among the synced topics but not in groups. With topics "10"
// and "11" and a listed drive 10, only "11" is requested. If groups is not an array, every
// non-null topic is requested. Drives are returned raw; getGroupRootFolders converts them.
std::optional<Json> KQServerDataModel::getLocalGroupRootFolders(const Json& groups, Error* error) {
    std::vector<std::string> ids;
    for (const auto& topic : KQServerDataModelSyncedGroupTopics()) {
        if (!topic) continue;
        bool listed = false;
        if (groups.is_array())
            for (const auto& g : groups) {
                const Json* id = member(g, "collaboDriveId");
                if (id && textOf(*id) == *topic) listed = true;
            }
        if (!listed) ids.push_back(*topic);
    }
    if (ids.empty()) {
        KQLOG_INFO(kKQLogCategoryApiResult, "No Local Hidden Group");
        // An empty array means success with nothing to add; nullopt would make getGroupRootFolders
        // give up its whole list.
        return Json::array();
    }
    std::optional<Json> result = Json::array();
    // Ids go out in comma-joined chunks, one blocking request after another. With a chunk size of
    // 2, five ids would make three requests, the last with a single id. The min keeps the final
    // chunk inside the vector.
    for (size_t at = 0; at < ids.size(); at += kHiddenGroupChunk) {
        std::string joined;
        for (size_t i = at; i < std::min(ids.size(), at + kHiddenGroupChunk); ++i) {
            if (!joined.empty()) joined += ",";
            joined += ids[i];
        }
        auto [answer, e] = typedObjectWait(SyncApi::groupFolderListV3(joined));
        if (e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "getLocalGroupFolderList failed with error: {}", e->description());
            // Stops at the first failed request and returns what has been gathered so far, so the
            // caller must look at error to know the list is incomplete.
            if (error) *error = *e;
            return result;
        }
        const Json* drives = member(*answer, "collaboDrives");
        if (!drives || !drives->is_array()) {
            // One malformed answer voids the whole result. Later chunks are still requested, and
            // can still report an error, but their drives are no longer collected.
            result.reset();
            continue;
        }
        if (result)
            for (const auto& d : *drives) result->push_back(d);
    }
    return result;
}

std::optional<Json> KQServerDataModel::getGroupRootFolders(Error* error) {
    auto call = BlockingCall<std::optional<Json>>::make(std::nullopt);
    KQNetwork::send(SyncApi::groupFolderListV3(std::nullopt), KQNetwork::makeRetryCounter(0),
                    [call](const RequestResult& r) {
                        auto mapped = KQNetwork::mapJSONDictionary(r);
                        if (!mapped.ok()) {
                            Error e = KQNetwork::toError(*mapped.error);
                            KQLOG_ERROR(kKQLogCategoryApiResult, "getGroupFolderList failed with error: {}",
                                        e.description());
                            call->finish(std::nullopt, e);
                            return;
                        }
                        const Json* drives = member(*mapped.value, "collaboDrives");
                        if (!drives || !drives->is_array()) {
                            KQLOG_ERROR(kKQLogCategoryApiResult, "getGroupFolderList parse failed: {}",
                                        mapped.value->dump());
                            call->finish(std::nullopt);
                            return;
                        }
                        // The hidden groups are fetched from here, on a worker of the typed
                        // layer's concurrent queue, which the inner wait holds meanwhile.
                        Error hiddenError;
                        auto hidden = getLocalGroupRootFolders(*drives, &hiddenError);
                        // An empty domain stands for "no error was written". Either failure of the
                        // hidden fetch fails the whole load, so visible groups are not returned
                        // without the hidden ones.
                        if (!hiddenError.domain().empty() || !hidden) {
                            call->finish(std::nullopt, hiddenError.domain().empty() ? std::nullopt
                                                                                     : std::optional<Error>(hiddenError));
                            return;
                        }
                        Json result = Json::array();
                        for (const auto& d : *drives) result.push_back(groupRootItem(d));
                        for (const auto& d : *hidden) result.push_back(groupRootItem(d));
                        call->finish(std::move(result));
                    });
    // The limit is doubled because the handler makes its own typed wait for hidden groups before
    // it finishes this call: one share for the list request, one for a nested request.
    call->wait(typedWaitLimit() * 2, waitExpiredError());
    auto result = call->result();
    auto e = call->error();
    if (error && e) {
        *error = *e;
    } else if (result) {
        // What gets stored is the converted list, visible groups first and then hidden ones.
        KQResourceConfig::saveResourceConfigWithServerList(*result, kKQSyncTargetGroup);
    }
    return result;
}

// ---- Company shared drives ----

std::optional<Json> KQServerDataModel::getPublicRootFolders(Error* error) {
    auto api = connector(0);
    auto call = BlockingCall<std::optional<Json>>::make(std::nullopt);
    api->sendPublicFolderListSuccess(
        [api, call](const Json& answer) {
            // An answer can arrive and still report failure through its code, which is turned into
            // an Error here. A zero code without a result array gives nullopt with no error, so
            // the caller's error stays untouched.
            if (isCodeZero(answer)) {
                const Json* list = member(answer, "result");
                call->finish(list && list->is_array() ? std::optional<Json>(*list) : std::nullopt);
            } else {
                call->finish(std::nullopt, Error(messageOf(answer), codeOf(answer)));
            }
        },
        [api, call](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "getPublicFolderList failed with error: {}", e.description());
            call->finish(std::nullopt, e);
        });
    call->wait(classicWaitLimit(), waitExpiredError());
    auto result = call->result();
    auto e = call->error();
    if (error && e) {
        *error = *e;
    } else if (!e && result) {
        KQResourceConfig::saveResourceConfigWithServerList(*result, kKQSyncTargetPublic);
    }
    return result;
}

void KQServerDataModel::installResourceConfigRefresher() {
    // The getters are run for their side effect: each saves its list to the config on success, and
    // the returned lists are dropped. They block, so the refresher holds its calling thread until
    // the load ends.
    KQResourceConfig::setRefresher([](KQSyncTarget target) {
        switch (target) {
        case kKQSyncTargetShare: getShareFolderAllFiles(); break;
        case kKQSyncTargetGroup: getGroupRootFolders(nullptr); break;
        case kKQSyncTargetPublic: getPublicRootFolders(nullptr); break;
        default: break;
        }
    });
}

// ---- Share-link settings ----

std::optional<Json> KQServerDataModel::loadGroupShareLinkConfig(const std::optional<std::string>& groupId,
                                                                const std::string& path, bool isMessageRoom) {
    const int64_t location = KQResourceConfig::resourceLocationForPath(path);
    // Message rooms use the typed request and have their settings rebuilt under new key names;
    // other groups return the classic answer's result object as it came.
    if (isMessageRoom) {
        auto [answer, e] = typedObjectWait(
            SyncApi::groupFolderInfo(std::to_string(location), groupId.value_or(""), std::string("domain-setting")));
        if (e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "postGroupShareLinkConfig failed with groupId:{},error:{}",
                        groupId.value_or(""), e->description());
            return std::nullopt;
        }
        Json result = Json::object();
        const Json* useLink = member(*answer, "useLink");
        // Only a boolean true gives "Y"; a missing field or any other type counts as "N". An
        // answer with useLink true and a maxLinkValidityPeriod of 30 becomes useLink "Y" and
        // maxLinkExpiredDays 30.
        result["useLink"] = useLink && useLink->is_boolean() && useLink->get<bool>() ? "Y" : "N";
        const Json* setting = member(*answer, "domainSetting");
        const Json* link = setting ? member(*setting, "collaboDriveLink") : nullptr;
        const std::pair<const char*, const char*> links[] = {{"isShareLinkAvailable", "usePublicLink"},
                                                             {"isPasswordLinkAvailable", "usePasswordLink"},
                                                             {"isSecurityLinkAvailable", "useSecurityLink"},
                                                             {"isOfficeLinkAvailable", "useOfficeLink"}};
        // In each pair, key is the name written to result and path the field read from
        // collaboDriveLink; this path hides the function's parameter. Values are copied as they
        // are, without the Y/N conversion, and absent ones leave no key.
        for (const auto& [key, path] : links) {
            const Json* v = link ? member(*link, path) : nullptr;
            if (v && !v->is_null()) result[key] = *v;
        }
        const Json* days = setting ? member(*setting, "maxLinkValidityPeriod") : nullptr;
        if (days && !days->is_null()) result["maxLinkExpiredDays"] = *days;
        return result;
    }
    auto api = connector(location);
    auto call = BlockingCall<std::optional<Json>>::make(std::nullopt);
    const std::string id = groupId.value_or("");
    api->syncSharelinkConfigGroupWithGroupId(
        id,
        [api, call](const Json& answer) {
            const Json* r = member(answer, "result");
            // An answer without a result object becomes an empty object, which keeps "no settings"
            // apart from the nullopt of a failed request.
            call->finish(r && r->is_object() ? *r : Json::object());
        },
        [api, call, id](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "postGroupShareLinkConfig failed with groupId:{},error:{}", id,
                        e.description());
            call->finish(std::nullopt, e);
        });
    call->wait(classicWaitLimit(), waitExpiredError());
    if (call->error()) return std::nullopt;
    return call->result();
}

std::optional<Json> KQServerDataModel::loadSharedShareLinkConfig(const std::optional<std::string>& shareNo,
                                                                 const std::string& path) {
    // Without a share number there is nothing to ask for, so this returns before sending a request
    // or logging an error.
    if (!shareNo || shareNo->empty()) return std::nullopt;
    auto [answer, e] =
        typedObjectWait(SyncApi::getSharedFolderInfo(*shareNo, KQResourceConfig::resourceLocationForPath(path)));
    if (e) {
        KQLOG_ERROR(kKQLogCategoryApiResult, "getSharedShareLinkConfig failed with resourceKey:{},error:{}", *shareNo,
                    e->description());
        return std::nullopt;
    }
    // The answer object is handed back whole, with no renaming of keys as is done for message
    // rooms.
    return answer;
}
