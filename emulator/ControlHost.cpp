/*
 * Lets tests set up and steer the emulator over HTTP: they create users and drives, act as a user,
 * expire sessions, inject faults, queue pushes and read back what was logged. Most handlers parse
 * the body and do their work inside handle, which turns the returned JSON into the answer by way
 * of guarded. Each group of state has its own mutex (model_->mu, sessionMu_, faultMu_, uploadMu_,
 * logMu_), and handlers needing several take them one after another. File operations go through
 * controlAct, which expects its caller to hold model_->mu.
 */
#include "emulator/EmulatorServer.h"

#include <chrono>
#include <cstdio>
#include <set>

#include <httplib.h>

#include "emulator/HostSupport.h"

namespace emulator {

using httplib::Request;
using httplib::Response;

// Control interface for tests.

json EmulatorServer::controlAct(const json& b) {
    // The caller must hold model_->mu for the whole call: the references and pointers below lead
    // straight into the model.
    DriveModel& M = *model_;
    std::string op = jstr(b, "op");
    User* actor = M.findUser(jstr(b, "user"));
    if (!actor) throw notFound("user");
    // A copy of the acting user is passed to the model calls below, so changes they make to the
    // stored user do not show in it.
    User user = *actor;
    const std::string ck = b.value("clientKey", std::string());
    // Picks the drive for lookups by path: the one named in the body, else the actor's own.
    auto driveOf = [&]() -> Drive& {
        std::string id = b.value("drive", user.driveId);
        auto d = M.drives.find(id);
        if (d == M.drives.end()) throw notFound("drive " + id);
        return d->second;
    };
    // Finds an item by key or by path. A key field that is present decides, even if a path is
    // given too. Both paths of a move or copy are looked up in the same drive, so going from one
    // drive to another needs a key for at least one end.
    auto target = [&](const char* keyField, const char* pathField) -> Item& {
        if (b.contains(keyField)) {
            Item* it = M.resolve(user, jstr(b, keyField));
            if (!it) throw notFound("item");
            return *it;
        }
        Item* it = M.byPath(driveOf(), jstr(b, pathField));
        if (!it) throw notFound("path " + b.value(pathField, std::string()));
        return *it;
    };
    // Writes a new blob and returns its name for putFile. A negative size means the given content;
    // otherwise the content is ignored and size bytes of "x" are written, so 0 makes an empty
    // file.
    auto writeBlob = [&](const std::string& content, int64_t size) {
        std::string blob = M.newBlobName();
        FILE* f = std::fopen((M.blobDir() / blob).c_str(), "wb");
        if (!f) throw ApiError{500, "INTERNAL_ERROR", 2000, "cannot write content"};
        if (size < 0) {
            std::fwrite(content.data(), 1, content.size(), f);
        } else {
            std::string chunk(64 * 1024, 'x');
            // Big files are written in chunks to keep memory use small: 100,000 bytes go out as
            // 65,536 and then 34,464. The last step takes left below zero, which ends the loop.
            for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size()))
                std::fwrite(chunk.data(), 1, static_cast<size_t>(std::min<int64_t>(left, chunk.size())), f);
        }
        std::fclose(f);
        return blob;
    };
    // Operations that end with an item set this pointer and share the answer at the bottom; the
    // others return their own JSON.
    Item* result = nullptr;
    if (op == "populate") {
        // Bulk set-up: `folders` folders "d0000", ... under the parent, each holding
        // `filesPerFolder` files "f0000.txt", ... of `size` bytes (default 1).
        Item& parent = target("parent", "parentPath");
        int64_t folders = b.value("folders", int64_t{0});
        int64_t files = b.value("filesPerFolder", int64_t{0});
        int64_t size = b.value("size", int64_t{1});
        // The limit applies to the total number of files: 1000 folders of 1000 files pass, 1001 of
        // 1000 do not.
        if (folders < 0 || files < 0 || folders * files > 1000000 || size < 0) throw badParameter("populate counts");
        char name[32];
        // The key is copied so that the loop does not depend on the parent reference while items
        // are being added.
        std::string parentKey = parent.key;
        for (int64_t d = 0; d < folders; ++d) {
            // Four digits are a minimum width: 7 gives "d0007" and 12345 gives "d12345". The
            // buffer is reused for the file names, which is fine once createFolder has returned
            // the folder's key.
            std::snprintf(name, sizeof name, "d%04lld", static_cast<long long>(d));
            std::string folderKey = M.createFolder(user, parentKey, name, ck).key;
            for (int64_t f = 0; f < files; ++f) {
                std::snprintf(name, sizeof name, "f%04lld.txt", static_cast<long long>(f));
                // Each file gets a blob of its own. The size is not negative here, so writeBlob
                // fills it with "x" and ignores the empty content.
                M.putFile(user, folderKey, name, writeBlob("", size), size, true, ck);
            }
        }
        return json{{"folders", folders}, {"files", folders * files}};
    }
    if (op == "mkdir") {
        result = &M.createFolder(user, target("parent", "parentPath").key, jstr(b, "name"), ck);
    } else if (op == "upload" || op == "modify") {
        // Both operations end in putFile. A modify only names an existing item, whose parent and
        // name are copied so that the new content is stored under the same place; an upload takes
        // parent and name from the body.
        std::string content = b.value("content", std::string());
        int64_t size = b.value("size", int64_t{-1});
        std::string parent, name;
        if (op == "modify") {
            Item& it = target("key", "path");
            parent = it.parentKey;
            name = it.name;
        } else {
            parent = target("parent", "parentPath").key;
            name = jstr(b, "name");
        }
        std::string blob = writeBlob(content, size);
        // The recorded size must agree with the blob: "hello" without a size gives 5, while a size
        // of 100 gives 100 whatever the content. Overwrite defaults to true here but to false for
        // move and copy.
        result = &M.putFile(user, parent, name, blob, size < 0 ? static_cast<int64_t>(content.size()) : size,
                            b.value("overwrite", true), ck);
    } else if (op == "rename") {
        result = &M.rename(user, target("key", "path").key, jstr(b, "name"), ck);
    } else if (op == "move" || op == "copy") {
        // Both ends are resolved to keys before anything changes, so a missing target folder fails
        // with the item still in place.
        std::string key = target("key", "path").key;
        std::string to = target("toParent", "toParentPath").key;
        result = op == "move" ? &M.move(user, key, to, b.value("name", std::string()), b.value("overwrite", false), ck)
                              : &M.copy(user, key, to, b.value("name", std::string()), b.value("overwrite", false), ck);
    } else if (op == "delete") {
        M.remove(user, target("key", "path").key, ck);
        return json{{"deleted", true}};
    } else if (op == "lock") {
        result = &M.lock(user, target("key", "path").key, ck);
    } else if (op == "unlock") {
        result = &M.unlock(user, target("key", "path").key, ck);
    } else if (op == "share") {
        // Answers with the share instead of the item, so that a test learns its shareNo. The
        // ownership is "W" unless given.
        Share& s = M.share(user, target("key", "path").key, jstr(b, "member"), b.value("ownership", "W"), ck);
        return json{{"shareNo", s.shareNo}, {"rootKey", s.rootKey}, {"owner", s.owner}};
    } else if (op == "unshare") {
        M.unshare(user, target("key", "path").key, b.value("member", std::string()), ck);
        return json{{"unshared", true}};
    } else if (op == "permission") {
        M.setPermission(user, target("key", "path").key, jstr(b, "member"), jstr(b, "ownership"), ck);
        return json{{"changed", true}};
    } else if (op == "link") {
        result = &M.setLink(user, target("key", "path").key, b.value("linkType", "PUBLIC"), b.value("days", int64_t{0}));
    } else if (op == "unlink") {
        M.removeLink(user, target("key", "path").key);
        return json{{"unlinked", true}};
    } else if (op == "virus") {
        // The item is changed directly and not through a model operation, so the change time has
        // to be stamped here by hand.
        Item& it = target("key", "path");
        it.virus = b.value("state", "detected");
        it.changeMs = M.stamp();
        result = &it;
    } else {
        throw badParameter("op " + op);
    }
    // Each branch that gets here has set result. A new operation must set it too, or return or
    // throw, because it is dereferenced without a check.
    json j = M.fileInfo(user, *result);
    j["path"] = M.path(*result);
    return j;
}

// Registers the control routes. The helper lambdas are captured by copy, since the handlers run
// long after this method has returned and its locals are gone.
void EmulatorServer::routeControl(httplib::Server& s) {
    // An empty body counts as an empty object. Handlers call this inside handle, so that a parse
    // error is raised within guarded like their other errors.
    auto body = [](const Request& req) { return req.body.empty() ? json::object() : parseBody(req.body); };
    auto handle = [this](Response& res, const std::function<json()>& fn) {
        guarded(res, Family::Rest, [&] { sendJson(res, fn()); });
    };
    // Calls that need no body also take a POST that announces none (no Content-Length): the
    // body is read only when one is announced, so a kept-alive connection stays in step.
    using BodyHandler = std::function<void(const std::string& body, Response& res)>;
    // Wraps a handler that gets the body as text, empty when none was announced. Too large a body
    // is answered with 413 and the handler does not run.
    auto bodyOptional = [this](BodyHandler fn) {
        return [this, fn](const Request& req, Response& res, const httplib::ContentReader& reader) {
            std::string text;
            bool tooLarge = false;
            if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
                reader([&](const char* data, size_t n) {
                    // The size is tested before appending, so the text never grows past
                    // kMaxRequest; a body of exactly that size is accepted. Returning false stops
                    // the reading.
                    tooLarge = text.size() + n > kMaxRequest;
                    if (!tooLarge) text.append(data, n);
                    return !tooLarge;
                });
            if (tooLarge)
                sendError(res, Family::Rest, ApiError{413, "PAYLOAD_TOO_LARGE", 1002, "body too large"});
            else
                fn(text, res);
        };
    };
    s.Get("/_control/hosts", [this, handle](const Request&, Response& res) { handle(res, [&] { return hostTable(); }); });
    s.Post("/_control/reset", bodyOptional([this, handle](const std::string&, Response& res) {
        // Each lock is released before the next is taken, so the reset cannot deadlock with a
        // handler through lock order among these blocks. It is therefore not one atomic step:
        // requests running meanwhile may see some state cleared and some not.
        handle(res, [&] {
            {
                std::lock_guard lk(model_->mu);
                model_->clear();
            }
            {
                std::lock_guard lk(sessionMu_);
                // The index refers to sessions by id and must be emptied with them, under the same
                // lock.
                sessions_.clear();
                cookieIndex_.clear();
            }
            {
                std::lock_guard lk(faultMu_);
                faults_.clear();
            }
            {
                std::lock_guard lk(uploadMu_);
                // The uploads and their order describe the same entries and are cleared together.
                uploads_.clear();
                uploadOrder_.clear();
            }
            // This lock is held until the lambda returns, through the login-service and clock
            // resets as well.
            std::lock_guard lk(logMu_);
            requests_.clear();
            pushes_.clear();
            collected_.clear();
            logUploads_.clear();
            statistics_.clear();
            resetLoginService();
            setServiceClockShiftMs(0);
            return json{{"reset", true}};
        });
    }));
    s.Post("/_control/clock", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            // Only a JSON integer is accepted, so 1.5 or "1000" is refused. The answer reads the
            // shift back along with the resulting service time.
            if (!b.contains("shiftMs") || !b["shiftMs"].is_number_integer()) throw badParameter("shiftMs");
            setServiceClockShiftMs(b["shiftMs"].get<int64_t>());
            return json{{"shiftMs", serviceClockShiftMs()}, {"now", serviceClockMs()}};
        });
    });
    s.Post("/_control/users", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::lock_guard lk(model_->mu);
            // The answer looks the new user's drive up with at(), which throws if it is absent, so
            // addUser has to have created the drive by then.
            User& u = model_->addUser(b);
            return json{{"idNo", u.idNo}, {"loginId", u.loginId}, {"driveId", u.driveId},
                        {"rootKey", model_->drives.at(u.driveId).rootKey}, {"resourceLocation", u.location}};
        });
    });
    s.Get("/_control/users", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(model_->mu);
            json list = json::array();
            for (auto& [id, u] : model_->users)
                list.push_back(json{{"idNo", u.idNo}, {"loginId", u.loginId}, {"driveId", u.driveId},
                                    {"rootKey", model_->drives.at(u.driveId).rootKey}});
            return list;
        });
    });
    // Builds the handler for both drive kinds; they differ in the kind passed to the model and in
    // the action name of the push.
    auto addDrive = [this, handle, body](DriveKind kind) {
        return [this, handle, body, kind](const Request& req, Response& res) {
            handle(res, [&] {
                json b = body(req);
                std::lock_guard lk(model_->mu);
                json members = b.value("members", json::object());
                if (!members.is_object()) throw badParameter("members");
                // Members are checked before the drive is created, so an unknown one leaves
                // nothing half made. They are matched against the keys of the users map, not
                // through findUser.
                for (auto& [m, v] : members.items())
                    if (!model_->users.count(m)) throw notFound("member " + m);
                Drive& d = model_->addGroupDrive(b, kind);
                // Queues one message for each entry in the new drive's permissions, on that
                // member's own topic.
                for (auto& [m, perm] : d.permissions)
                    model_->outbox.emplace_back(m, json{{"ownerId", d.id},
                                                        {"action", kind == DriveKind::Group ? "ADDON_NOTI_group_update"
                                                                                             : "ADDON_NOTI_public_group_update"},
                                                        {"target", {d.rootKey}}, {"targetPath", {"/"}}, {"targetId", {m}}});
                return json{{"id", d.id}, {"rootKey", d.rootKey}, {"shareNo", d.shareNo}, {"resourceLocation", d.location}};
            });
        };
    };
    s.Post("/_control/groups", addDrive(DriveKind::Group));
    s.Post("/_control/public", addDrive(DriveKind::Public));
    s.Post("/_control/login", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::optional<User> user;
            {
                std::lock_guard lk(model_->mu);
                User* u = model_->findUser(jstr(b, "user"));
                if (!u) throw notFound("user");
                // The user is copied out so that signIn runs after model_->mu is released, as in
                // the login pages.
                user = *u;
            }
            Session ses = signIn(*user, b.value("ttlSeconds", int64_t{0}), b.value("clientKey", std::string()),
                                  b.value("ip", std::string("127.0.0.1")));
            json out = cookieSet(ses);
            out["userInfo"] = json{{"userIdNo", user->idNo}, {"domainId", user->domainId}, {"tenantId", user->tenantId},
                                   {"email", user->email}, {"useDomainAclYn", "N"}};
            // Unlike setSessionCookies, this sends no Max-Age, so the client keeps the cookies
            // until it ends its own session; the server still judges them by the session's expiry.
            for (auto& c : out["cookies"])
                res.headers.emplace("Set-Cookie", c["name"].get<std::string>() + "=" + c["value"].get<std::string>() + "; Path=/");
            return out;
        });
    });
    s.Post("/_control/sessions/expire", bodyOptional([this, handle](const std::string& text, Response& res) {
        handle(res, [&] {
            json b = text.empty() ? json::object() : parseBody(text);
            std::string user = b.value("user", std::string());
            long n = 0;
            std::lock_guard lk(sessionMu_);
            // Without a user, every session is expired. The entries stay in the map with expiry 0,
            // so their cookies are still known but count as run out: a refresh then answers "20"
            // and not "10".
            for (auto& [id, ses] : sessions_)
                if (user.empty() || ses.user == user) {
                    ses.expiresMs = 0;
                    ++n;
                }
            return json{{"expired", n}};
        });
    }));
    s.Post("/_control/sessions/rotate", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            std::string user = jstr(body(req), "user");
            long n = 0;
            std::lock_guard lk(sessionMu_);
            // Only marks the sessions; no token is changed here. A user without sessions gives a
            // count of 0, not an error.
            for (auto& [id, ses] : sessions_)
                if (ses.user == user) {
                    ses.rotate = true;
                    ++n;
                }
            return json{{"sessions", n}};
        });
    });
    s.Post(R"(/_control/users/(\d+))", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::lock_guard lk(model_->mu);
            User* u = model_->findUser(req.matches[1]);
            if (!u) throw notFound("user");
            // Only the fields that are present change the user. functionAuth is merged: codes that
            // are not named keep their setting.
            if (b.contains("usePrivateFolder")) u->privateFolder = b["usePrivateFolder"].get<bool>();
            if (b.contains("totalQuota")) u->totalQuota = b["totalQuota"].get<int64_t>();
            if (b.contains("fileMaxSize")) u->fileMaxSize = b["fileMaxSize"].get<int64_t>();
            if (b.contains("name")) u->name = b["name"].get<std::string>();
            if (b.contains("password")) u->password = b["password"].get<std::string>();
            if (b.contains("readOnlyDrive")) u->readOnlyDrive = b["readOnlyDrive"].get<bool>();
            if (b.contains("functionAuth"))
                for (auto& [code, on] : b["functionAuth"].items()) u->functionAuth[code] = on.get<bool>();
            return json{{"idNo", u->idNo}, {"usePrivateFolder", u->privateFolder}, {"totalQuota", u->totalQuota},
                        {"fileMaxSize", u->fileMaxSize}};
        });
    });
    s.Post("/_control/act", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::lock_guard lk(model_->mu);
            // uncheckedName: the item gets its name as given, past the service's own name check.
            model_->uncheckedNames = b.value("uncheckedName", false);
            // Resets the flag on leaving, also when controlAct throws, so that one unchecked name
            // does not switch the check off for later requests. It is declared after the lock and
            // so is destroyed before it, which keeps the reset under model_->mu.
            struct Restore {
                DriveModel& m;
                ~Restore() { m.uncheckedNames = false; }
            } restore{*model_};
            return controlAct(b);
        });
    });
    s.Get("/_control/item", [this, handle](const Request& req, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(model_->mu);
            User* u = model_->findUser(param(req, "user"));
            if (!u) throw notFound("user");
            Item* it = nullptr;
            // A key is resolved for the given user; otherwise the path is looked up in the named
            // drive or, by default, the user's own.
            if (req.has_param("key")) {
                it = model_->resolve(*u, req.get_param_value("key"));
            } else {
                auto d = model_->drives.find(req.has_param("drive") ? req.get_param_value("drive") : u->driveId);
                if (d == model_->drives.end()) throw notFound("drive");
                it = model_->byPath(d->second, param(req, "path"));
            }
            if (!it) throw notFound("item");
            json j = model_->fileInfo(*u, *it);
            j["path"] = model_->path(*it);
            json kids = json::array();
            // Children are held as keys and listed by name. at() throws on a key without an item,
            // so the two containers have to agree.
            for (auto& k : it->children) kids.push_back(model_->items.at(k).name);
            j["children"] = kids;
            j["lockUser"] = it->lockUser;
            return j;
        });
    });
    s.Get("/_control/content", [this](const Request& req, Response& res) {
        guarded(res, Family::Rest, [&] {
            std::lock_guard lk(model_->mu);
            // Found by key alone, with no user involved; a folder is answered like a missing file.
            // This route calls guarded directly because serveContent fills the response itself
            // instead of returning JSON. The lock is held throughout, as the item belongs to the
            // model.
            Item* it = model_->find(param(req, "key"));
            if (!it || it->folder) throw notFound("file");
            serveContent(*it, req, res);
        });
    });
    s.Post("/_control/faults", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            Fault f;
            f.host = b.value("host", std::string());
            f.method = b.value("method", std::string());
            f.path = b.value("path", std::string());
            f.remaining = b.value("count", 1L);
            f.skip = b.value("skip", 0L);
            f.status = b.value("status", 0);
            // Kept as JSON, so the code may be a number or a string; null stands for none given.
            f.code = b.contains("code") ? b["code"] : json();
            f.restName = b.value("error", std::string());
            f.message = b.value("message", std::string());
            // A string is taken as it is, without JSON quotes, which allows bodies that are not
            // valid JSON. Any other value is written out as JSON text.
            f.body = b.contains("body") ? (b["body"].is_string() ? b["body"].get<std::string>() : b["body"].dump()) : "";
            f.delayMs = b.value("delayMs", 0);
            f.action = b.value("action", std::string());
            if (!f.action.empty() && f.action != "drop" && f.action != "truncate" && f.action != "malformed")
                throw badParameter("action");
            // Without a count the fault is set for 1. Zero is refused, and -1 is the only negative
            // value accepted. All checks come before the lock, so a refused fault is not added.
            if (f.remaining == 0 || f.remaining < -1) throw badParameter("count");
            if (f.skip < 0) throw badParameter("skip");
            std::lock_guard lk(faultMu_);
            // Faults accumulate in the order they were posted until a delete or reset clears them;
            // the answer gives the number now held.
            faults_.push_back(f);
            return json{{"faults", faults_.size()}};
        });
    });
    s.Delete("/_control/faults", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(faultMu_);
            faults_.clear();
            return json{{"faults", 0}};
        });
    });
    // Builds one reading handler for several logs; the pointer to member selects the queue. All
    // the filters given must match, and an entry lacking a filtered field is left out.
    auto listing = [this, handle](std::deque<json> EmulatorServer::*queue) {
        return [this, handle, queue](const Request& req, Response& res) {
            handle(res, [&] {
                std::string host = req.get_param_value("host"), path = req.get_param_value("path");
                std::string topic = req.get_param_value("topic");
                int64_t since = 0;
                parseInt(req.get_param_value("since"), since);
                json list = json::array();
                // A unique_lock is needed because the wait below releases the mutex, so that the
                // outstanding entries can be written meanwhile.
                std::unique_lock lk(logMu_);
                // A client may read the request log as soon as its answer arrived, before the
                // server has written the entry: wait (bounded) for answers not yet logged.
                if (queue == &EmulatorServer::requests_ &&
                    !settled_.wait_for(lk, std::chrono::seconds(2), [this] { return unlogged_ == 0; }))
                    unlogged_ = 0;  // an answer whose write failed may never be logged
                for (auto& e : this->*queue) {
                    if (!host.empty() && e.value("host", "") != host) continue;
                    if (!topic.empty() && e.value("topic", "") != topic) continue;
                    if (!path.empty()) {
                        std::string p = e.value("path", "");
                        if (path.back() == '*' ? p.rfind(path.substr(0, path.size() - 1), 0) != 0 : p != path) continue;
                    }
                    // A since of 5 returns entries from 6 on, so a test can pass the last number
                    // it saw. Zero turns the filter off.
                    if (since && e.value("seq", int64_t{0}) <= since) continue;
                    list.push_back(e);
                }
                return list;
            });
        };
    };
    s.Get("/_control/requests", listing(&EmulatorServer::requests_));
    s.Get("/_control/pushes", listing(&EmulatorServer::pushes_));
    s.Get("/_control/collector", listing(&EmulatorServer::collected_));
    s.Get("/_control/logstorage", listing(&EmulatorServer::logUploads_));
    s.Get("/_control/statistics", listing(&EmulatorServer::statistics_));
    s.Delete("/_control/requests", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(logMu_);
            requests_.clear();
            return json{{"cleared", true}};
        });
    });
    // Kick-outs with a reason (and the push client key to sign out, when given), and changes of the
    // automatic-login permission, on the user's topic.
    s.Post("/_control/kickout", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::string user = jstr(b, "user");
            // The user's name serves as the topic just as given, without a lookup, so a message
            // can also be queued for a user who is not in the model.
            json message{{"ownerId", user}, {"action", "ADDON_NOTI_kickout"},
                         {"detail", {{"kickoutReason", b.value("reason", std::string("KICKOUT_BY_USER"))}}}};
            if (b.contains("clientKey")) message["clientKey"] = b["clientKey"];
            if (b.contains("targetId")) message["targetId"] = b["targetId"];
            std::lock_guard lk(model_->mu);
            model_->outbox.emplace_back(user, message);
            return json{{"queued", true}};
        });
    });
    s.Post("/_control/autologin", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::string user = jstr(b, "user");
            std::lock_guard lk(model_->mu);
            // The message is only queued here; the answer does not say that it was published.
            model_->outbox.emplace_back(user, json{{"ownerId", user}, {"action", "ADDON_NOTI_update_config"},
                                                   {"detail", {{"auto-login", jstr(b, "value")}}}});
            return json{{"queued", true}};
        });
    });
    s.Post("/_control/push", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            std::string topic = jstr(b, "topic");
            // The payload must be present but may be any JSON value, and the topic is free, so
            // tests can send messages that no other route builds.
            if (!b.contains("payload")) throw badParameter("payload is missing");
            {
                std::lock_guard lk(model_->mu);
                model_->outbox.emplace_back(topic, b["payload"]);
            }
            return json{{"queued", true}};
        });
    });
    // An update file served by the notice host under /drive/update/<name>: the raw body.
    s.Post("/_control/update-file", [this, handle](const Request& req, Response& res) {
        handle(res, [&] {
            const std::string name = req.get_param_value("name");
            // The name is a single path segment of the download address, so a slash or an empty
            // name is refused. Storing under an existing name replaces that file.
            if (name.empty() || name.find('/') != std::string::npos) throw badParameter("name");
            std::lock_guard lk(model_->mu);
            model_->updateFiles[name] = req.body;
            return json{{"stored", name}, {"size", req.body.size()}};
        });
    });
    s.Post("/_control/settings", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            {
                std::lock_guard lk(model_->mu);
                if (b.contains("strictLocations")) model_->strictLocations = b["strictLocations"].get<bool>();
                if (b.contains("blockedExtensions")) model_->blockedExtensions = b["blockedExtensions"];
                if (b.contains("notices")) {
                    model_->notices = b["notices"];
                    // The set reduces the users to their distinct domains, so each domain gets one
                    // message: users in domains 1, 1 and 2 cause two. With no users, the notices
                    // are stored and nothing is queued.
                    std::set<int64_t> domains;
                    for (auto& [id, u] : model_->users) domains.insert(u.domainId);
                    for (auto d : domains)
                        model_->outbox.emplace_back("drive.mac.did." + std::to_string(d),
                                                    json{{"code", 200}, {"platform", 2}, {"domainId", d}});
                }
            }
            // sessionTtl_ needs no lock here, as it is read elsewhere through load(). Existing
            // sessions keep their expiry until they are refreshed.
            if (b.contains("sessionTtlSeconds")) sessionTtl_ = b["sessionTtlSeconds"].get<int64_t>();
            // model_->mu has been released by the end of the block above, so the two locks are not
            // held together.
            std::lock_guard lk(logMu_);
            if (b.contains("documentFormats")) documentFormats_ = b["documentFormats"];
            return json{{"settings", true}};
        });
    });
    // The login service: services per domain, the device-identity key and domain verdicts.
    s.Post("/_control/login-service", [this, handle, body](const Request& req, Response& res) {
        handle(res, [&] {
            json b = body(req);
            // The sign-in handlers read the signing key and the callback scheme under this same
            // lock, so the settings change between their steps and not during one.
            std::lock_guard lk(sessionMu_);
            if (b.contains("subServices")) {
                // Replaces the list of each named domain and leaves the other domains alone; the
                // verdict maps below are merged in the same way.
                for (auto& [domain, list] : b["subServices"].items()) subServices_[domain] = list;
            }
            if (b.value("rotateDeviceKey", false)) deviceKey_ = randomHex(8);
            if (b.contains("deviceKeyMode")) deviceKeyMode_ = b["deviceKeyMode"].get<std::string>();
            if (b.contains("domainVerdicts")) {
                for (auto& [value, verdict] : b["domainVerdicts"].items()) domainVerdicts_[value] = verdict;
            }
            if (b.contains("aclVerdicts")) {
                for (auto& [idNo, verdict] : b["aclVerdicts"].items()) aclVerdicts_[idNo] = verdict;
            }
            if (b.contains("ssoSigningKey")) ssoSigningKey_ = b["ssoSigningKey"].get<std::string>();
            if (b.contains("ssoCallbackScheme")) ssoCallbackScheme_ = b["ssoCallbackScheme"].get<std::string>();
            // Returns the state after the changes, so a rotated device key can be read from this
            // answer. The signing key and callback scheme are not included.
            return json{{"deviceKey", deviceKey_}, {"deviceKeyMode", deviceKeyMode_}, {"subServices", subServices_},
                        {"domainVerdicts", domainVerdicts_}, {"aclVerdicts", aclVerdicts_}};
        });
    });
    s.Get("/_control/login-service", [this, handle](const Request&, Response& res) {
        handle(res, [&] {
            std::lock_guard lk(sessionMu_);
            return json{{"deviceKey", deviceKey_}, {"deviceKeyMode", deviceKeyMode_}, {"subServices", subServices_},
                        {"domainVerdicts", domainVerdicts_}, {"aclVerdicts", aclVerdicts_}};
        });
    });
    s.Post("/_control/flush", bodyOptional([this, handle](const std::string&, Response& res) {
        // Braced lists are evaluated from left to right, so flush finishes before the two counters
        // are read and they include what it sent.
        handle(res, [&] { return json{{"flushed", push_->flush(5000)}, {"published", push_->published()},
                                      {"failed", push_->failed()}}; });
    }));
}

}  // namespace emulator
