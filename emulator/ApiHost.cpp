#include "emulator/EmulatorServer.h"

#include <regex>
#include <set>
#include <algorithm>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Drive API host: /service[/rl/n]/... and [/rl/n]/v1/...

void EmulatorServer::routeApi(httplib::Server& s) {
    routeFile(s);  // the classic upload check and folder creation use the API host's address
    auto svc = [this](const Request& req, Response& res) { service(req, res); };
    s.Get(R"(/service/.*)", svc);
    s.Post(R"(/service/.*)", svc);
    auto r = [this](const Request& req, Response& res) { rest(req, res); };
    s.Get(R"((/rl/\d+)?/v1/.*)", r);
    s.Post(R"((/rl/\d+)?/v1/.*)", r);
    s.Delete(R"((/rl/\d+)?/v1/.*)", r);
    s.Put(R"((/rl/\d+)?/v1/.*)", r);
}

void EmulatorServer::service(const Request& req, Response& res) {
    static const std::regex re(R"(^/service(?:/rl/(\d+))?/(.+)$)");
    std::smatch m;
    if (!std::regex_match(req.path, m, re)) {
        sendError(res, Family::Service, notFound("endpoint"));
        return;
    }
    std::optional<int64_t> rl;
    if (!routeLocation(m[1], rl)) return sendError(res, Family::Service, badParameter("resource location"));
    std::string op = m[2];
    auto user = authenticate(req, res);
    if (!user) return;
    guarded(res, Family::Service, [&] {
        bool raw = false;
        json out = serviceCall(*user, op, rl, req, res, raw);
        if (!raw) sendJson(res, out);
    });
}

json EmulatorServer::serviceCall(const User& user, const std::string& op, std::optional<int64_t> rl,
                                 const Request& req, Response& res, bool& raw) {
    (void)res;
    DriveModel& M = *model_;
    std::string ck = clientKey(req);
    auto item = [&](const std::string& key, bool readable = true) -> Item& {
        Item* it = M.resolve(user, key);
        if (!it) throw notFound("resource " + key);
        if (readable) M.checkReadable(user, *it);
        M.checkLocation(*it, rl);
        return *it;
    };
    std::lock_guard lk(M.mu);
    // Never earlier than a change already stamped (bulk changes run ahead of the clock).
    if (op == "sync/getServerTime") return ok(json{{"serverTime", M.reserveBaseTime()}});
    if (op == "sync/resource/list") {
        Item& folder = item(param(req, "resourceKey"));
        if (!folder.folder) throw badParameter("resourceKey is not a folder");
        int64_t limit = intParam(req, "limit", 2000, 1, 2000);
        int64_t offset = 0;
        std::string cursor = param(req, "cursor", false);
        if (!cursor.empty() && (cursor[0] != 'c' || !parseInt(cursor.substr(1), offset) || offset < 0))
            throw badParameter("cursor");
        std::vector<const Item*> kids;
        for (auto& k : folder.children) kids.push_back(&M.items.at(k));
        std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->no < b->no; });
        json list = json::array();
        for (int64_t i = offset; i < static_cast<int64_t>(kids.size()) && i < offset + limit; ++i)
            list.push_back(M.unifiedItem(user, *kids[i]));
        json result{{"resources", list}, {"resourceKey", M.keyOut(folder.key)}};
        if (offset + limit < static_cast<int64_t>(kids.size())) result["nextCursor"] = "c" + std::to_string(offset + limit);
        return ok(result);
    }
    if (op == "sync/folder/list") {
        Item& folder = item(param(req, "resourceKey"));
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        // The listed folder itself first ("/"), then every folder below it, each with its path
        // within the listed folder. Folders the user may not see are left out before paging,
        // so that a full page is a page of pagingRow.
        std::vector<const Item*> all{&folder};
        M.subtreeFolders(folder, all);
        std::erase_if(all, [&](const Item* f) { return M.ownership(user, *f) == "N"; });
        const std::string base = M.path(folder);
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(all.size()) && i < start + rows; ++i) {
            json info = M.folderInfo(user, *all[i]);
            std::string full = M.path(*all[i]);
            info["resourcePath"] = full.compare(0, base.size(), base) == 0 ? "/" + full.substr(base.size()) : full;
            list.push_back(info);
        }
        return ok(json{{"count", list.size()}, {"folderList", list}, {"storage", "cloud"}});
    }
    if (op == "sync/file/list") {
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        std::vector<std::string> keys;
        for (auto& [k, v] : formPairs(req.body))
            if (k == "resourceKey" && !v.empty()) keys.push_back(v);
        if (keys.empty())
            for (auto& [k, v] : req.params)
                if (k == "resourceKey" && !v.empty()) keys.push_back(v);
        if (keys.empty()) throw badParameter("resourceKey is missing");
        std::vector<const Item*> files;
        for (auto& k : keys) {
            Item& f = item(k);
            std::vector<const Item*> kids;
            for (auto& c : f.children)
                if (!M.items.at(c).folder) kids.push_back(&M.items.at(c));
            std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->no < b->no; });
            files.insert(files.end(), kids.begin(), kids.end());
        }
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(files.size()) && i < start + rows; ++i)
            list.push_back(M.fileListItem(user, *files[i]));
        return ok(json{{"count", list.size()}, {"storage", "cloud"}, {"fileList", list}});
    }
    if (op == "v2/sync/updateList") {
        std::string key = param(req, "resourceKey");
        int64_t base = intParam(req, "baseTime", std::nullopt, 0, INT64_MAX);
        int64_t page = intParam(req, "startNum", 0, 0, 1000000);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        Item& root = item(key);
        if (!root.folder) throw badParameter("resourceKey is not a folder");
        auto changed = M.changedFolders(root, base);
        json list = json::array();
        for (int64_t i = page * rows; i < static_cast<int64_t>(changed.size()) && i < (page + 1) * rows; ++i)
            list.push_back(M.updateEntry(*changed[i]));
        json result{{"count", changed.size()}, {"serverBaseTime", M.reserveBaseTime()}, {"updateList", list}};
        json out = ok(result);
        out.update(result);  // the same page also at the top level
        return out;
    }
    if (op == "file/get") return ok(M.fileInfo(user, item(param(req, "resourceKey"))));
    if (op == "file/lock") return ok(M.lockInfo(M.lock(user, item(param(req, "resourceKey")).key, ck)));
    if (op == "file/unlock") return ok(M.lockInfo(M.unlock(user, item(param(req, "resourceKey")).key, ck)));
    if (op == "file/getFolderSize" || op == "file/getFileSize") {
        std::vector<std::string> keys;
        for (auto& [k, v] : req.params)
            if (k == "resourceKey") keys.push_back(v);
        if (keys.empty()) throw badParameter("resourceKey is missing");
        int64_t total = 0, files = 0, folders = 0;
        for (auto& k : keys) {
            Item& it = item(k);
            std::vector<const Item*> stack{&it};
            while (!stack.empty()) {
                const Item* c = stack.back();
                stack.pop_back();
                if (c->folder) {
                    if (c != &it) ++folders;
                    for (auto& ch : c->children) stack.push_back(&M.items.at(ch));
                } else {
                    ++files;
                    total += c->size;
                }
            }
        }
        return ok(json{{"totalSize", total}, {"totalCount", files}, {"totalFolderCount", folders}});
    }
    if (op == "quota/get") {
        int64_t used = M.usedBytes(user);
        return ok(json{{"totalQuota", user.totalQuota},
                       {"usedQuota", used},
                       {"unusedQuota", user.totalQuota < 0 ? -1 : std::max<int64_t>(0, user.totalQuota - used)},
                       {"fileMaxSize", user.fileMaxSize},
                       {"waste", {{"cycle", 30}, {"size", 0}}}});
    }
    if (op == "shared/list" || op == "share/list") {
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 200, 1, 10000);
        std::string sort = param(req, "sort", false), order = param(req, "order", false);
        if (!order.empty() && order != "asc" && order != "dsc" && order != "desc") throw badParameter("order");
        std::vector<std::pair<std::string, const Share*>> found;
        for (auto& [no, sh] : M.shares) {
            bool mine = op == "share/list" ? sh.owner == user.idNo : sh.members.count(user.idNo) > 0;
            if (mine) found.emplace_back(sort == "update" ? std::to_string(M.items.at(sh.rootKey).updateMs)
                                                          : M.items.at(sh.rootKey).name,
                                         &sh);
        }
        std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
        if (order == "dsc" || order == "desc") std::reverse(found.begin(), found.end());
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(found.size()) && i < start + rows; ++i)
            list.push_back(M.sharedListItem(user, *found[i].second));
        json result{{"totalCount", found.size()}, {"list", list}};
        json out = ok(result);
        out.update(result);  // the same page also at the top level
        return out;
    }
    if (op == "group/list") {
        json list = json::array();
        for (auto& [id, d] : M.drives) {
            if (d.kind != DriveKind::Group || !d.permissions.count(user.idNo)) continue;
            const Item& root = M.items.at(d.rootKey);
            json g = M.collaboDrive(user, d);
            g.update(json{{"groupId", d.id}, {"groupFolderName", d.name}, {"resourceKey", root.key},
                          {"resourceType", "folder"}, {"resourceNo", root.no}, {"childFolderCount", 0},
                          {"deptCd", ""}, {"totalQuota", 0}, {"usedQuota", 0}, {"unusedQuota", 0}, {"wasteQuota", 0},
                          {"wasteCycle", 30}, {"domainId", user.domainId}, {"ownership", d.permissions.at(user.idNo)},
                          {"plexoUserRole", d.roles.count(user.idNo) && d.roles.at(user.idNo) == "ADMIN" ? "M" : "S"},
                          {"createDate", d.createdMs}, {"groupFolderType", d.groupType}, {"useLink", "Y"},
                          {"isOfficeLinkAvailable", true}, {"isSecurityLinkAvailable", true},
                          {"isShareLinkAvailable", true}, {"isPasswordLinkAvailable", true},
                          {"maxFileSize", user.fileMaxSize}, {"useAutoUpload", false}, {"maxLinkExpiredDays", 90},
                          {"maxSecurityLinkExpiredDays", 30}});
            list.push_back(g);
        }
        json result{{"totalCount", list.size()}, {"list", list}};
        json out = ok(result);
        out.update(result);
        return out;
    }
    if (op == "group/get") {
        std::string id = param(req, "groupId");
        auto d = M.drives.find(id);
        if (d == M.drives.end() || d->second.kind == DriveKind::Personal) throw notFound("group " + id);
        if (!d->second.permissions.count(user.idNo)) throw accessDenied("group " + id);
        json g = M.collaboDrive(user, d->second);
        g.update(json{{"groupId", id}, {"useLink", "Y"}, {"isShareLinkAvailable", true},
                      {"isPasswordLinkAvailable", true}, {"isSecurityLinkAvailable", true},
                      {"isOfficeLinkAvailable", true}, {"maxLinkExpiredDays", 90}});
        return ok(g);
    }
    if (op == "v2/group/permission/delete") {
        std::string id = param(req, "groupId"), perm = param(req, "permissionId");
        auto d = M.drives.find(id);
        if (d == M.drives.end()) throw notFound("group " + id);
        auto p = std::find_if(d->second.permissionIds.begin(), d->second.permissionIds.end(),
                              [&](auto& kv) { return kv.second == perm; });
        if (p == d->second.permissionIds.end()) throw notFound("permission " + perm);
        if (p->first != user.idNo && !(d->second.roles.count(user.idNo) && d->second.roles.at(user.idNo) == "ADMIN"))
            throw accessDenied("permission " + perm);
        std::string member = p->first;
        d->second.permissionIds.erase(p);
        d->second.permissions.erase(member);
        d->second.roles.erase(member);
        M.outbox.emplace_back(member, json{{"ownerId", id}, {"action", "ADDON_NOTI_group_update"},
                                           {"target", {d->second.rootKey}}, {"targetPath", {"/"}},
                                           {"targetId", {member}}});
        return json{{"code", "0"}, {"message", "success"}};
    }
    if (op == "addon/public-group/list") {
        json list = json::array();
        for (auto& [id, d] : M.drives)
            if (d.kind == DriveKind::Public && d.permissions.count(user.idNo)) list.push_back(M.publicGroupItem(user, d));
        return ok(list);
    }
    if (op == "addon/file/getLegacyInfo") {
        Item& it = item(param(req, "resourceKey"));
        return ok(json{{"resourceKey", it.key}, {"legacy", false}});
    }
    if (op == "shared/leave") {
        int64_t no = intParam(req, "shareNo", std::nullopt, 1, INT64_MAX);
        M.leaveShare(user, no, ck);
        return json{{"code", "0"}, {"message", "success"}};
    }
    if (op == "share/cancel") {
        M.unshare(user, item(param(req, "resourceKey")).key, "", ck);
        return json{{"code", "0"}, {"message", "success"}};
    }
    if (op == "sync/kickOut") {
        std::string mine = param(req, "myClientKey");
        std::string other = param(req, "clientKey", false), option = param(req, "option", false);
        std::vector<std::string> kicked;
        {
            std::lock_guard sl(sessionMu_);
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                bool match = it->second.user == user.idNo && it->second.clientKey != mine &&
                             (option == "A" || (!other.empty() && it->second.clientKey == other));
                if (match) {
                    kicked.push_back(it->second.clientKey);
                    cookieIndex_.erase(it->second.qevSes);
                    cookieIndex_.erase(it->second.plexoSes);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (other.empty() && option != "A") throw badParameter("clientKey or option A is needed");
        for (auto& k : kicked)
            M.outbox.emplace_back(user.idNo, json{{"ownerId", user.idNo}, {"action", "ADDON_NOTI_kickout"},
                                                  {"clientKey", k}, {"detail", {{"kickoutReason", "KICKOUT_BY_USER"}}}});
        return json{{"code", 0}, {"message", "success"}};
    }
    if (op == "sync/getLoginList") {
        json list = json::array();
        std::lock_guard sl(sessionMu_);
        for (auto& [id, s] : sessions_)
            if (s.user == user.idNo && s.expiresMs >= nowMs())
                list.push_back(json{{"clientKey", s.clientKey}, {"clientIp", s.ip}, {"loginDate", s.loginMs}});
        return ok(list);
    }
    if (op == "sync/list") {
        param(req, "type");
        param(req, "clientKey");
        return ok(json::array());
    }
    if (op == "file/list") {
        Item& folder = item(param(req, "resourceKey"));
        int64_t start = intParam(req, "startNum", 0, 0, INT64_MAX);
        int64_t rows = intParam(req, "pagingRow", 1000, 1, 10000);
        std::vector<const Item*> kids;
        for (auto& k : folder.children) kids.push_back(&M.items.at(k));
        std::sort(kids.begin(), kids.end(), [](const Item* a, const Item* b) { return a->name < b->name; });
        if (param(req, "order", false) == "dsc") std::reverse(kids.begin(), kids.end());
        json list = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(kids.size()) && i < start + rows; ++i) {
            json j = M.unifiedItem(user, *kids[i]);
            json share = M.fileInfo(user, *kids[i]);
            j["folderType"] = share["folderType"];
            j["isProtected"] = false;
            j["isThumbnail"] = false;
            j["isPasswordLocked"] = false;
            j["isUrlLink"] = false;
            if (!j.contains("childFolderCount")) j["childFolderCount"] = 0;
            if (share.contains("memberShare")) j["memberShare"] = share["memberShare"];
            list.push_back(j);
        }
        json result{{"resourceKey", M.keyOut(folder.key)}, {"totalCount", kids.size()},
                    {"resourceLocation", M.drives.at(folder.driveId).location}, {"list", list}};
        json out = ok(result);
        out.update(result);
        return out;
    }
    raw = false;
    throw notFound("endpoint /service/" + op);
}

void EmulatorServer::rest(const Request& req, Response& res) {
    static const std::regex re(R"(^(?:/rl/(\d+))?/v1/(.+)$)");
    std::smatch m;
    if (!std::regex_match(req.path, m, re)) return sendError(res, Family::Rest, notFound("endpoint"));
    std::optional<int64_t> rl;
    if (!routeLocation(m[1], rl)) return sendError(res, Family::Rest, badParameter("resource location"));
    auto parts = split(m[2], '/');
    auto user = authenticate(req, res);
    if (!user) return;
    guarded(res, Family::Rest, [&] {
        json out = restCall(*user, parts, rl, req, res);
        if (res.status == 204) return;
        if (!out.is_null()) sendJson(res, out, res.status == -1 ? 200 : res.status);
    });
}

json EmulatorServer::restCall(const User& user, const std::vector<std::string>& p, std::optional<int64_t> rl,
                              const Request& req, Response& res) {
    DriveModel& M = *model_;
    std::string ck = clientKey(req);
    const std::string& method = req.method;
    auto is = [&](const char* m, std::initializer_list<const char*> shape) {
        if (method != m || p.size() != shape.size()) return false;
        size_t i = 0;
        for (auto s : shape) {
            if (std::string(s) != "*" && p[i] != s) return false;
            ++i;
        }
        return true;
    };
    auto noContent = [&] {
        res.status = 204;
        return json();
    };
    if (is("GET", {"users", "me"})) {
        std::lock_guard lk(M.mu);
        return M.userConfig(user);
    }
    if (is("GET", {"domain-setting"})) {
        std::lock_guard lk(M.mu);
        return M.domainSetting();
    }
    std::lock_guard lk(M.mu);
    auto item = [&](const std::string& key) -> Item& {
        Item* it = M.resolve(user, key);
        if (!it) throw notFound("file " + key);
        M.checkReadable(user, *it);
        M.checkLocation(*it, rl);
        return *it;
    };
    if (is("GET", {"collabo-drives"})) {
        std::string ids = param(req, "collaboDriveIds", false);
        std::set<std::string> wanted;
        for (auto& id : split(ids, ',')) wanted.insert(id);
        json list = json::array();
        for (auto& [id, d] : M.drives) {
            if (d.kind != DriveKind::Group || !d.permissions.count(user.idNo)) continue;
            if (!wanted.empty() && !wanted.count(id)) continue;
            list.push_back(M.collaboDrive(user, d));
        }
        return json{{"collaboDrives", list}, {"totalCount", list.size()}};
    }
    if (method == "GET" && p.size() >= 2 && p.size() <= 3 && p[0] == "collabo-drives") {
        auto d = M.drives.find(p[1]);
        if (d == M.drives.end() || d->second.kind != DriveKind::Group) throw notFound("collabo drive " + p[1]);
        if (!d->second.permissions.count(user.idNo)) throw accessDenied("collabo drive " + p[1]);
        if (rl && M.strictLocations && *rl != d->second.location) throw notFound("collabo drive in location");
        json setting{{"collaboDriveLink",
                      {{"usePublicLink", true}, {"usePasswordLink", true}, {"useSecurityLink", true}, {"useOfficeLink", true}}},
                     {"maxLinkValidityPeriod", 90}};
        if (p.size() == 3) {
            if (p[2] != "domain-setting") throw notFound("endpoint");
            return setting;
        }
        json j = M.collaboDrive(user, d->second);
        if (param(req, "expandFields", false).find("domain-setting") != std::string::npos) j["domainSetting"] = setting;
        return j;
    }
    if (p.size() >= 2 && p[0] == "shared-folders" && p.size() == 2) {
        int64_t no = 0;
        if (!parseInt(p[1], no)) throw badParameter("share number");
        auto s = M.shares.find(no);
        if (s == M.shares.end() || (!s->second.members.count(user.idNo) && s->second.owner != user.idNo))
            throw notFound("shared folder " + p[1]);
        if (method == "DELETE") {
            M.leaveShare(user, no, ck);
            return noContent();
        }
        if (method != "GET") throw notFound("endpoint");
        json j = M.sharedListItem(user, s->second);
        j["rootFileId"] = s->second.rootKey;
        j["name"] = M.items.at(s->second.rootKey).name;
        j["useRevision"] = true;
        j["domainSetting"] = M.domainSetting();
        return j;
    }
    if (p.empty() || p[0] != "files" || p.size() < 2) throw notFound("endpoint");
    const std::string& id = p[1];
    if (is("POST", {"files", "*"})) {  // upload check
        json b = parseBody(req.body);
        std::string name = jstr(b, "fileName");
        if (!b.contains("fileSize") || !b["fileSize"].is_number_integer() || b["fileSize"].get<int64_t>() < 0)
            throw badParameter("fileSize");
        bool overwrite = b.value("overwrite", false);
        int64_t modified = parseIsoMs(b.value("modifiedTime", std::string()));
        Item& parent = item(id);
        return startUpload(user, parent.key, name, b["fileSize"].get<int64_t>(), modified, overwrite, ck);
    }
    if (is("POST", {"files", "*", "createfolder"})) {
        json b = parseBody(req.body);
        Item& parent = item(id);
        return M.restFile(user, M.createFolder(user, parent.key, jstr(b, "fileName"), ck));
    }
    if (is("POST", {"files", "*", "rename"})) {
        json b = parseBody(req.body);
        std::string name = jstr(b, "fileName");
        Item& it = item(id);
        if (boolParam(req, "suffixOnDuplicate", false)) {
            Item* parent = M.find(it.parentKey);
            std::string base = name, candidate = name;
            for (int i = 1; parent && M.childNamed(*parent, candidate) && M.childNamed(*parent, candidate) != &it; ++i)
                candidate = base + " (" + std::to_string(i) + ")";
            name = candidate;
        }
        return M.restFile(user, M.rename(user, it.key, name, ck));
    }
    if (is("POST", {"files", "*", "move"})) {
        json b = parseBody(req.body);
        std::string to = jstr(b, "toParentFileId");
        Item& it = item(id);
        M.move(user, it.key, to, "", false, ck);
        return json{{"code", 200}, {"message", "success"}};
    }
    if (is("POST", {"files", "*", "copy"})) {
        json b = parseBody(req.body);
        std::string to = jstr(b, "toParentFileId");
        std::string name = jstr(b, "fileName", false);
        bool overwrite = b.value("overwrite", false), suffix = b.value("suffixOnDuplicate", false);
        Item& it = item(id);
        Item* target = M.resolve(user, to);
        if (!target) throw notFound("target folder");
        if (name.empty()) name = it.name;
        if (suffix && !overwrite) {
            std::string base = name;
            for (int i = 1; M.childNamed(*target, name); ++i) name = base + " (" + std::to_string(i) + ")";
        }
        return M.restFile(user, M.copy(user, it.key, target->key, name, overwrite, ck));
    }
    if (is("DELETE", {"files", "*"})) {
        M.remove(user, item(id).key, ck);
        return noContent();
    }
    if (p.size() == 3 && p[2] == "link") {
        Item& it = item(id);
        if (method == "GET") {
            if (!it.link) throw notFound("link of " + id);
            return M.linkModel(it);
        }
        if (method == "POST") {
            json b = parseBody(req.body);
            std::string type = jstr(b, "linkType");
            int64_t days = b.contains("linkValidityPeriod") && b["linkValidityPeriod"].is_number_integer()
                               ? b["linkValidityPeriod"].get<int64_t>()
                               : 0;
            return M.linkModel(M.setLink(user, it.key, type, days));
        }
        if (method == "DELETE") {
            M.removeLink(user, it.key);
            return noContent();
        }
    }
    if (p.size() == 3 && p[2] == "lock") {
        Item& it = item(id);
        if (method == "GET") return M.lockInfo(it);
        if (method == "POST") return M.lockInfo(M.lock(user, it.key, ck));
        if (method == "DELETE") return M.lockInfo(M.unlock(user, it.key, ck));
    }
    if (is("DELETE", {"files", "*", "share"})) {
        M.unshare(user, item(id).key, "", ck);
        return noContent();
    }
    if (is("GET", {"files", "*", "activities"})) {
        Item& it = item(id);
        intParam(req, "count", 20, 1, 1000);
        return json{{"activities", json::array({{{"type", "UPDATE"}, {"fileId", it.key}, {"time", isoTime(it.updateMs)},
                                                  {"user", it.updateUser}}})}};
    }
    throw notFound("endpoint");
}

void EmulatorServer::addUpload(const std::shared_ptr<Upload>& up) {
    std::lock_guard lk(uploadMu_);
    // Abandoned checks do not pile up: the oldest pending one makes room.
    while (uploads_.size() >= kPendingUploads && !uploadOrder_.empty()) {
        uploads_.erase(uploadOrder_.front());
        uploadOrder_.pop_front();
    }
    uploads_[up->id] = up;
    uploadOrder_.push_back(up->id);
    if (uploadOrder_.size() > 2 * kPendingUploads) {
        std::erase_if(uploadOrder_, [this](const std::string& id) { return !uploads_.count(id); });
    }
}

json EmulatorServer::startUpload(const User& user, const std::string& parentKey, const std::string& name, int64_t size,
                                 int64_t modifiedMs, bool overwrite, const std::string& ck) {
    DriveModel& M = *model_;
    Item* parent = M.find(parentKey);
    if (!parent || !parent->folder) throw notFound("parent folder");
    M.checkWritable(user, *parent);
    M.checkName(name);
    if (size > user.fileMaxSize)
        throw ApiError{413, "OVER_MAX_FILE_SIZE", 1022, "file size limit exceeded: " + std::to_string(user.fileMaxSize)};
    Item* existing = M.childNamed(*parent, name);
    if (existing && existing->folder) throw ApiError{409, "RESOURCE_ALREADY_EXIST", 1009, "a folder has that name"};
    if (existing && !overwrite) throw ApiError{409, "DUPLICATE_NAME", 1008, "same name exists: " + name};
    if (existing && existing->locked && existing->lockUser != user.idNo)
        throw ApiError{423, "LOCKED_FILE", 1078, "file is locked: " + name};
    const Drive& d = M.drives.at(parent->driveId);
    if (d.kind == DriveKind::Personal && user.totalQuota >= 0) {
        const User& owner = M.users.at(d.owner);
        int64_t used = M.usedBytes(owner) - (existing ? existing->size : 0);
        if (used + size > owner.totalQuota)
            throw ApiError{507, "EXCEED_CAPACITY", 1003, "quota exceeded: " + std::to_string(owner.totalQuota)};
    }
    auto up = std::make_shared<Upload>();
    up->id = randomHex(10);
    up->user = user.idNo;
    up->parentKey = parentKey;
    up->name = name;
    up->fileId = existing ? existing->key : M.newKey();
    up->clientKey = ck;
    up->declaredSize = size;
    up->modifiedMs = modifiedMs;
    up->overwrite = overwrite;
    addUpload(up);
    return json{{"fileId", up->fileId},
                {"offset", 0},
                {"uploadUrl", M.storageBase + "/up/" + up->id},
                {"uploadPath", "/up/" + up->id},
                {"uploadQuery", ""},
                {"resourceKey", up->fileId}};
}

}  // namespace emulator
