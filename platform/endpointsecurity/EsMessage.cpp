/*
 * Reads from /proc which process and program stand behind a thread id, and gives event types short
 * names.
 */
#include "platform/endpointsecurity/EsMessage.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform::es {

ProcessFacts ProcessFacts::of(pid_t tid) {
    ProcessFacts facts;
    facts.tid = tid;
    // Stands in for the thread group if status cannot be read, for example when the thread has
    // already ended.
    facts.pid = tid;
    std::string base = "/proc/" + std::to_string(tid);
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Tgid:") {
            fields >> facts.pid;
        } else if (key == "Uid:") {
            // The line lists the real id first and the effective one second; Tgid comes earlier in
            // the file, so reading can stop here.
            uid_t real = 0, effective = 0;
            fields >> real >> effective;
            facts.uid = effective;
            break;
        }
    }
    char buffer[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (n > 0) facts.executable.assign(buffer, static_cast<size_t>(n));
    return facts;
}

const char* eventName(EventType type) {
    switch (type) {
        case EventType::AuthOpen: return "open";
        case EventType::AuthRename: return "rename";
        case EventType::AuthUnlink: return "unlink";
        case EventType::AuthCreate: return "create";
        case EventType::AuthClone: return "clone";
    }
    return "?";
}

}  // namespace platform::es
