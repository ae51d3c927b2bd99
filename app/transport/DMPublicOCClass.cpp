#include "app/transport/DMPublicOCClass.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace {

std::string makeUuid() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t hi = rng(), lo = rng();
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return buf;
}

}  // namespace

std::string DMPublicOCClass::getGuid() {
    static const std::string guid = makeUuid();
    return guid;
}

std::string DMPublicOCClass::generateNewGuid() { return makeUuid(); }

std::string DMPublicOCClass::defaultRouteInterface() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
        if (destination == "00000000" && mask == "00000000") return iface;
    }
    return "";
}

std::string DMPublicOCClass::getIPAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string en, utun, routed;
    const std::string routeIface = defaultRouteInterface();
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        if ((a->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        std::string name = a->ifa_name;
        if (name.rfind("en", 0) == 0) {
            if (en.empty()) en = text;
        } else if (name.rfind("utun", 0) == 0) {
            utun = text;
        } else if (name == routeIface && routed.empty()) {
            routed = text;
        }
    }
    freeifaddrs(list);
    if (!en.empty()) return en;
    if (!utun.empty()) return utun;
    return routed;
}
