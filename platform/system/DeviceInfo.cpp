#include "platform/system/DeviceInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/Strings.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::string();
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

bool validInterfaceName(const std::string& name) {
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string osReleaseValue(const std::string& key) {
    std::string text = readFile("/etc/os-release");
    if (text.empty()) text = readFile("/usr/lib/os-release");
    auto values = DeviceInfo::parseOsRelease(text);
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

}  // namespace

std::string DeviceInfo::defaultRouteInterface(std::string_view procNetRoute, std::string_view procNetIpv6Route) {
    // IPv4: "Iface Destination Gateway Flags RefCnt Use Metric Mask …", hexadecimal fields.
    std::istringstream v4{std::string(procNetRoute)};
    std::string line, best;
    long bestMetric = -1;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        auto f = words(line);
        if (f.size() < 8) continue;
        unsigned flags = static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 16));
        long metric = std::strtol(f[6].c_str(), nullptr, 10);
        if (f[1] == "00000000" && f[7] == "00000000" && (flags & kRouteUp) && !(flags & kRouteReject) &&
            (bestMetric < 0 || metric < bestMetric)) {
            best = f[0];
            bestMetric = metric;
        }
    }
    if (!best.empty()) return best;
    // IPv6: "dest destlen src srclen nexthop metric refcnt use flags iface", no header.
    std::istringstream v6{std::string(procNetIpv6Route)};
    while (std::getline(v6, line)) {
        auto f = words(line);
        if (f.size() < 10) continue;
        unsigned flags = static_cast<unsigned>(std::strtoul(f[8].c_str(), nullptr, 16));
        long metric = std::strtol(f[5].c_str(), nullptr, 16);
        if (f[0] == std::string(32, '0') && f[1] == "00" && f[9] != "lo" && (flags & kRouteUp) &&
            !(flags & kRouteReject) && (bestMetric < 0 || metric < bestMetric)) {
            best = f[9];
            bestMetric = metric;
        }
    }
    return best;
}

std::string DeviceInfo::primaryInterface() {
    return defaultRouteInterface(readFile("/proc/net/route"), readFile("/proc/net/ipv6_route"));
}

std::string DeviceInfo::macAddress(const std::string& interface) {
    if (!validInterfaceName(interface)) return std::string();
    std::string mac = trim(readFile(fs::path("/sys/class/net") / interface / "address"));
    std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only six-byte hardware addresses count (tunnels report none or longer ones).
    if (mac.size() != 17 || mac == "00:00:00:00:00:00") return std::string();
    return mac;
}

std::string DeviceInfo::primaryMacAddress() { return macAddress(primaryInterface()); }

std::vector<std::string> DeviceInfo::hardwareMacAddresses() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (fs::exists(it->path() / "device", ignored)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> macs;
    for (const auto& name : names) {
        std::string mac = macAddress(name);
        if (!mac.empty()) macs.push_back(mac);
    }
    return macs;
}

std::vector<DeviceInfo::InterfaceAddress> DeviceInfo::interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char text[INET6_ADDRSTRLEN] = {0};
        const void* raw = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
        if (!::inet_ntop(family, raw, text, sizeof text)) continue;
        InterfaceAddress entry;
        entry.interface = a->ifa_name;
        entry.family = family;
        entry.address = text;
        if (family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr)) {
            entry.address += "%" + entry.interface;
        }
        entry.isUp = a->ifa_flags & IFF_UP;
        entry.isRunning = a->ifa_flags & IFF_RUNNING;
        entry.isLoopback = a->ifa_flags & IFF_LOOPBACK;
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return out;
}

std::string DeviceInfo::formatMachineId(std::string_view id) {
    std::string hex;
    for (char c : id) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        else if (!std::isspace(static_cast<unsigned char>(c)) && c != '-') return std::string();
    }
    if (hex.size() != 32) return std::string();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string DeviceInfo::machineUUID() {
    std::string uuid = formatMachineId(readFile("/etc/machine-id"));
    if (uuid.empty()) uuid = formatMachineId(readFile("/var/lib/dbus/machine-id"));
    return uuid;
}

std::string DeviceInfo::model() { return trim(readFile("/sys/class/dmi/id/product_name")); }

std::map<std::string, std::string> DeviceInfo::parseOsRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string key = line.substr(0, eq), raw = line.substr(eq + 1), value;
        // Shell-style quoting: "…" with backslash escapes, or '…'.
        if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
            char quote = raw[0];
            for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value.push_back(raw[i]);
            }
        } else {
            value = raw;
        }
        values[key] = value;
    }
    return values;
}

std::string DeviceInfo::osVersion() {
    std::string version = osReleaseValue("VERSION_ID");
    return version.empty() ? osReleaseValue("BUILD_ID") : version;
}

std::string DeviceInfo::kernelVersion() {
    utsname u{};
    if (::uname(&u) != 0) return std::string();
    return u.release;
}

std::string DeviceInfo::userName() {
    passwd pw{};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name) {
        return result->pw_name;
    }
    const char* user = std::getenv("USER");
    return user ? user : std::string();
}

uid_t DeviceInfo::userId() { return ::getuid(); }

std::string DeviceInfo::languageTag(std::string_view locale) {
    std::string text(locale);
    // language[_territory][.codeset][@modifier]
    std::string modifier;
    if (auto at = text.find('@'); at != std::string::npos) {
        modifier = text.substr(at + 1);
        text.resize(at);
    }
    if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
    if (text.empty() || text == "C" || text == "POSIX") return "en-US";
    std::string language = text, territory;
    if (auto sep = text.find_first_of("_-"); sep != std::string::npos) {
        language = text.substr(0, sep);
        territory = text.substr(sep + 1);
    }
    std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(territory.begin(), territory.end(), territory.begin(), [](unsigned char c) { return std::toupper(c); });
    if (language.empty() || !std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalpha(c); })) {
        return "en-US";
    }
    std::string script;
    if (language == "zh") script = (territory == "TW" || territory == "HK" || territory == "MO") ? "Hant" : "Hans";
    if (modifier == "latin") script = "Latn";
    if (modifier == "cyrillic") script = "Cyrl";
    std::string tag = language;
    if (!script.empty()) tag += "-" + script;
    if (!territory.empty()) tag += "-" + territory;
    return tag;
}

std::string DeviceInfo::preferredLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return languageTag(value);
    }
    return "en-US";
}

bool DeviceInfo::InterfaceAddress::isIPv4() const { return family == AF_INET; }

double DeviceInfo::processCpuUsage() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) startTicks = std::stoull(field);
    }
    double uptime = 0;
    std::ifstream up("/proc/uptime");
    if (!(up >> uptime)) return -1;
    double life = uptime - static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    return life > 0 ? cpu / life * 100.0 : 0;
}

}  // namespace platform
