/*
 * Turns a page and event name into one click request. A fixed table settles which names are
 * reported and which area goes with them; device, language and time values are then added to make
 * the nine parameters. A pair that settles on "none" ends as a log line, the others as a job on a
 * queue of their own. The table, the queue and the shared manager are function statics, made on
 * first use and kept from then on.
 */
#include "app/usage/KQClyxManager.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "app/api/KQNetwork.h"
#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "platform/foundation/Date.h"

namespace {

// `area` is called with the name lookup() settled on, so it sees "none" for an unlisted event and
// not the caller's own string.
struct Page {
    std::vector<std::string> events;  // the last is "none"
    std::function<std::string(const std::string& event)> area;
};

std::function<std::string(const std::string&)> fixed(std::string area) {
    return [area](const std::string&) { return area; };
}
// The strings are captured by value because the returned function is stored in the static table
// and outlives these parameters.
std::function<std::string(const std::string&)> oneOr(std::string event, std::string special, std::string other) {
    return [=](const std::string& e) { return e == event ? special : other; };
}

const std::vector<std::string>& guideEvents() {
    static const std::vector<std::string> events{
        "goguide",    "goguidect",    "localwaste",     "erroroccur",    "statusunmatch", "synchold",
        "notdelete",  "filenotfound", "anosystem",      "pccapacity",    "failunaccess",  "goguidejp",
        "goguidectjp", "localwastejp", "erroroccurjp",  "icondisplay",   "dldelay",       "unaccess",
        "filenotfoundjp", "anosystemjp", "pccapacityjp", "failunaccessjp", "none"};
    return events;
}

// Our words for the areas the service's vocabulary leaves to us.
constexpr const char* kSyncPopupArea = "popup";
constexpr const char* kSetInfoArea = "toggle";
constexpr const char* kInfoTabArea = "sendlog_bt";
constexpr const char* kManageConfirmArea = "confirm_bt";
constexpr const char* kManageOtherArea = "kickout";

// Built once on first use and constant afterwards, so lookups from several threads need no lock.
const std::map<std::string, Page>& vocabulary() {
    static const std::map<std::string, Page> pages{
        {"syncpopup", {{"opensync", "none"}, fixed(kSyncPopupArea)}},
        {"menu",
         {{"resync", "stopsync", "synfolder", "drive", "setting", "noti", "helpcennter", "logout", "login", "quit",
           "sync", "viewfailtem", "none"},
          fixed("menulist")}},
        {"failpopup", {{"helpcenter", "deleteitem", "none"}, oneOr("deleteitem", "delete_bt", "link")}},
        {"LNB", {{"syncset", "setinfo", "setfilenoti", "setmyinfo", "none"}, fixed("setting")}},
        {"sync",
         {{"helpcenter", "savesync", "selectfolder", "makefolder", "selectconfirm", "selectcancel", "none"},
          [](const std::string& e) -> std::string {
              if (e == "helpcenter") return "link";
              if (e == "savesync") return "confirm";
              return "select";
          }}},
        {"setinfo",
         {{"notiupdate", "changeonline", "login", "autostart", "autologout", "logout", "none"},
          oneOr("logout", "logout_bt", kSetInfoArea)}},
        {"file", {{"notilock", "notidelete", "notiupdate", "none"}, fixed("check")}},
        {"infotab", {{"copyinfo", "sendlog", "none"}, oneOr("copyinfo", "copy_bt", kInfoTabArea)}},
        {"result",
         {{"send", "manage", "share", "history", "filelock", "fileinfo", "sendmail", "viewer", "recover", "resync",
           "actionhistory", "none"},
          fixed("rclick")}},
        {"managelogin", {{"logout", "confirm", "none"}, oneOr("confirm", kManageConfirmArea, kManageOtherArea)}},
        {"zpqaguide", {guideEvents(), fixed("link")}},
        {"xqqaguide", {guideEvents(), fixed("link")}},
    };
    return pages;
}

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

KQClyxManager& KQClyxManager::makeShared(Clock clock) {
    // Only the first call uses its clock. As shared() passes an empty one, a custom clock must be
    // given here before anything calls shared().
    static KQClyxManager* manager = new KQClyxManager(std::move(clock));  // lives until the process ends
    return *manager;
}

KQClyxManager& KQClyxManager::shared() { return makeShared({}); }

KQClyxManager::KQClyxManager(Clock clock) : clock_(std::move(clock)) {}

double KQClyxManager::now() const { return clock_ ? clock_() : platform::Date::now().timeIntervalSince1970(); }

std::shared_ptr<platform::Queue> KQClyxManager::queue() {
    // The queue is concurrent, so clicks may go out in another order than they were made; the time
    // inside each one still tells the order.
    static std::shared_ptr<platform::Queue> q =
        platform::Queue::create(kQueueLabel, platform::Queue::Kind::Concurrent);
    return q;
}

KQClyxManager::Lookup KQClyxManager::lookup(const std::string& page, const std::string& event) {
    const auto& pages = vocabulary();
    auto it = pages.find(page);
    // The event "none" makes addEventWithPage refuse the click, so this answer reaches the log
    // only.
    if (it == pages.end()) return {"menu", "none", "menulist"};
    const Page& p = it->second;
    // An unlisted event keeps "none" but still gets an area: ("infotab", "copyinfo") gives
    // "copy_bt", while ("infotab", "x") gives event "none" with "sendlog_bt".
    std::string known = "none";
    for (const auto& e : p.events)
        if (e == event) known = e;
    return {page, known, p.area(known)};
}

std::string KQClyxManager::appName() {
    // Lower case comes first because the search below matches only "drive". A product name "X
    // Drive" ends as "x  explorer.mac", with both spaces left.
    std::string name = lower(KQDevice::sharedDevice().productName()) + " explorer.mac";
    for (auto at = name.find("drive"); at != std::string::npos; at = name.find("drive", at)) name.erase(at, 5);
    return name;
}

std::string KQClyxManager::microseconds(double seconds) {
    return std::to_string(static_cast<long long>(std::llround(seconds * 1e6)));
}

// The values are matched by position and are all strings, so two swapped lines would still compile
// and send wrong data.
ClyxParams KQClyxManager::buildParams(const Lookup& l, double at) {
    return ClyxParams{l.page,
                      "ev",
                      appName(),
                      KQDevice::getUUID(),
                      "0.0.1_url",
                      KQDevice::sharedDevice().systemLanguage(),
                      l.area,
                      l.event,
                      microseconds(at)};
}

std::string KQClyxManager::describe(const ClyxParams& p) {
    std::string out = "(";
    bool first = true;
    for (const std::string* v : {&p.sn, &p.t, &p.app, &p.ni, &p.nt, &p.cat, &p.act, &p.ln, &p.va}) {
        out += (first ? "\"" : ", \"") + *v + "\"";
        first = false;
    }
    return out + ")";
}

void KQClyxManager::addEventWithPage(const std::string& page, const std::string& event) {
    if (page.empty() || event.empty()) return;
    const Lookup l = lookup(page, event);
    // The time is taken on the calling thread, before queueing, so a wait in the queue doesn't
    // shift it.
    ClyxParams params = buildParams(l, now());
    // No area in the table is "none", so the event decides here; a caller that passes "none"
    // itself is refused too.
    if (l.event == "none" || l.area == "none") {
        KQLogError(kKQLogCategoryClyx, kBuildFailMessage + describe(params));
        return;
    }
    // The job owns its parameters and captures no manager, so it depends on nothing of the caller
    // once this returns.
    queue()->async([params = std::move(params)] {
        KQNetwork::request(ClyxApi::click(params), [](const RequestResult& result) {
            if (result.ok()) return;
            // The text is made here because `result` is only borrowed for the callback; the main
            // queue's job gets its own copy.
            const std::string text = KQNetwork::toError(*result.error).localizedDescription();
            platform::Queue::main()->async([text] {
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
            });
        });
    });
}
