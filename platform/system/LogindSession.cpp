#include "platform/system/LogindSession.h"

#include <systemd/sd-bus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace platform {

namespace {
constexpr uint64_t kCallTimeoutUsec = 8'000'000;  // generous: a loaded machine answers slowly
constexpr const char* kLogind = "org.freedesktop.login1";

std::string callForPath(sd_bus* bus, const char* method, const char* signature, const void* arg) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r;
    if (signature[0] == 'u') {
        r = sd_bus_call_method(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", method, &error,
                               &reply, "u", *static_cast<const uint32_t*>(arg));
    } else {
        r = sd_bus_call_method(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", method, &error,
                               &reply, "s", static_cast<const char*>(arg));
    }
    std::string path;
    const char* p = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return path;
}

template <typename T>
bool readProperty(sd_bus* bus, const std::string& path, const char* interface, const char* name, char type, T* out) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, kLogind, path.c_str(), interface, name, &error, &reply, std::string(1, type).c_str());
    bool ok = r >= 0 && sd_bus_message_read_basic(reply, type, out) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return ok;
}
}  // namespace

sd_bus* LogindSession::openSystemBus() {
    // No address given and no socket at the usual place: no system bus, and no noise about it.
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    struct stat st {};
    if ((!address || !*address) && ::stat("/run/dbus/system_bus_socket", &st) != 0) return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    return bus;
}

std::string LogindSession::sessionPath(sd_bus* bus) {
    if (!bus) return std::string();
    uint32_t pid = static_cast<uint32_t>(::getpid());
    std::string path = callForPath(bus, "GetSessionByPID", "u", &pid);
    if (!path.empty()) return path;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id) path = callForPath(bus, "GetSession", "s", id);
    return path;
}

std::optional<double> LogindSession::idleSeconds() {
    sd_bus* bus = openSystemBus();
    if (!bus) return std::nullopt;
    std::string session = sessionPath(bus);
    std::string path = session.empty() ? "/org/freedesktop/login1" : session;
    const char* interface = session.empty() ? "org.freedesktop.login1.Manager" : "org.freedesktop.login1.Session";
    int idle = 0;
    uint64_t since = 0;
    std::optional<double> result;
    if (readProperty(bus, path, interface, "IdleHint", 'b', &idle) &&
        readProperty(bus, path, interface, "IdleSinceHint", 't', &since)) {
        result = 0.0;
        if (idle && since > 0) {
            // IdleSinceHint is wall-clock time in microseconds.
            auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
            if (static_cast<uint64_t>(now) > since) result = static_cast<double>(static_cast<uint64_t>(now) - since) / 1e6;
        }
    }
    sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace platform
