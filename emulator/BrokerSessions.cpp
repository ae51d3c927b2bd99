// A mosquitto plugin that lets every signed-in session of a user connect with its own password.
// The emulator grants each session's token on the control topic "$CONTROL/plexo-sessions/v1"
// (only the admin named by "plugin_opt_admin" may publish there); a CONNECT whose user name and
// password match a granted session is let in, any other goes on to the next plugin (dynamic
// security, which also decides every topic a session may use).
//
//   plugin .../plexodrive-broker-sessions.so
//   plugin_opt_admin broker-admin
//   plugin_opt_state_file .../sessions.json    (optional: the grants outlive a restart)
//   plugin .../mosquitto_dynamic_security.so
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kTopic = "$CONTROL/plexo-sessions/v1";

struct State {
    mosquitto_plugin_id_t* id = nullptr;
    std::string admin;
    std::string stateFile;
    std::mutex mu;
    std::map<std::string, std::set<std::string>> passwords;  // user name -> granted session tokens
};

void load(State& s) {
    if (s.stateFile.empty()) return;
    std::ifstream in(s.stateFile);
    auto saved = nlohmann::json::parse(in, nullptr, false);
    if (!saved.is_object()) return;
    for (const auto& [name, tokens] : saved.items())
        if (tokens.is_array())
            for (const auto& t : tokens)
                if (t.is_string()) s.passwords[name].insert(t.get<std::string>());
}

// Written beside and renamed over, readable by the broker's user only (it holds session tokens).
void save(const State& s) {
    if (s.stateFile.empty()) return;
    nlohmann::json saved = nlohmann::json::object();
    for (const auto& [name, tokens] : s.passwords) saved[name] = tokens;
    const std::string staged = s.stateFile + ".new", text = saved.dump();
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (written) std::rename(staged.c_str(), s.stateFile.c_str());
}

bool isAdmin(const State& s, struct mosquitto* client) {
    const char* name = mosquitto_client_username(client);
    return !s.admin.empty() && name && s.admin == name;
}

int onBasicAuth(int, void* data, void* user) {
    auto* s = static_cast<State*>(user);
    auto* e = static_cast<mosquitto_evt_basic_auth*>(data);
    if (!e->username || !e->password) return MOSQ_ERR_PLUGIN_DEFER;
    std::lock_guard lock(s->mu);
    auto it = s->passwords.find(e->username);
    if (it != s->passwords.end() && it->second.count(e->password)) return MOSQ_ERR_SUCCESS;
    return MOSQ_ERR_PLUGIN_DEFER;
}

// The admin may publish on the control topic; everything else is the next plugin's to decide.
int onAclCheck(int, void* data, void* user) {
    auto* s = static_cast<State*>(user);
    auto* e = static_cast<mosquitto_evt_acl_check*>(data);
    if (e->topic && std::strcmp(e->topic, kTopic) == 0 && e->access == MOSQ_ACL_WRITE && isAdmin(*s, e->client))
        return MOSQ_ERR_SUCCESS;
    return MOSQ_ERR_PLUGIN_DEFER;
}

// {"commands": [{"command": "grantSession" | "revokeSession", "username": ..., "password": ...}]}
int onControl(int, void* data, void* user) {
    auto* s = static_cast<State*>(user);
    auto* e = static_cast<mosquitto_evt_control*>(data);
    if (!isAdmin(*s, e->client)) return MOSQ_ERR_ACL_DENIED;
    auto body = nlohmann::json::parse(static_cast<const char*>(e->payload),
                                      static_cast<const char*>(e->payload) + e->payloadlen, nullptr, false);
    if (!body.is_object() || !body.contains("commands") || !body["commands"].is_array()) return MOSQ_ERR_INVAL;
    std::lock_guard lock(s->mu);
    for (const auto& c : body["commands"]) {
        if (!c.is_object() || !c.value("username", nlohmann::json()).is_string() ||
            !c.value("password", nlohmann::json()).is_string())
            continue;
        const std::string command = c.value("command", ""), name = c["username"], password = c["password"];
        if (command == "grantSession") s->passwords[name].insert(password);
        if (command == "revokeSession") s->passwords[name].erase(password);
    }
    save(*s);
    return MOSQ_ERR_SUCCESS;
}

}  // namespace

extern "C" {

int mosquitto_plugin_version(int count, const int* versions) {
    for (int i = 0; i < count; ++i)
        if (versions[i] == 5) return 5;
    return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* id, void** userdata, struct mosquitto_opt* options, int count) {
    auto* s = new State;
    s->id = id;
    for (int i = 0; i < count; ++i)
        if (options[i].key && options[i].value) {
            if (std::strcmp(options[i].key, "admin") == 0) s->admin = options[i].value;
            if (std::strcmp(options[i].key, "state_file") == 0) s->stateFile = options[i].value;
        }
    if (s->admin.empty()) {
        mosquitto_log_printf(MOSQ_LOG_ERR, "plexo-sessions: plugin_opt_admin is missing");
        delete s;
        return MOSQ_ERR_INVAL;
    }
    load(*s);
    *userdata = s;
    int rc = mosquitto_callback_register(id, MOSQ_EVT_BASIC_AUTH, onBasicAuth, nullptr, s);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_callback_register(id, MOSQ_EVT_ACL_CHECK, onAclCheck, nullptr, s);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_callback_register(id, MOSQ_EVT_CONTROL, onControl, kTopic, s);
    return rc;
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt*, int) {
    auto* s = static_cast<State*>(userdata);
    if (!s) return MOSQ_ERR_SUCCESS;
    mosquitto_callback_unregister(s->id, MOSQ_EVT_BASIC_AUTH, onBasicAuth, nullptr);
    mosquitto_callback_unregister(s->id, MOSQ_EVT_ACL_CHECK, onAclCheck, nullptr);
    mosquitto_callback_unregister(s->id, MOSQ_EVT_CONTROL, onControl, kTopic);
    delete s;
    return MOSQ_ERR_SUCCESS;
}

}  // extern "C"
