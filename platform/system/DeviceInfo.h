#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Facts about this machine, its network interfaces and the current user. Nothing is cached;
// every answer is read anew. Unreadable facts give empty texts.
class DeviceInfo {
public:
    struct InterfaceAddress {
        std::string interface;
        int family = 0;  // AF_INET or AF_INET6
        std::string address;  // numeric text; IPv6 link-local addresses carry "%<interface>"
        bool isUp = false;
        bool isRunning = false;
        bool isLoopback = false;
        bool isIPv4() const;
    };

    // The interface of the default route (IPv4 first, then IPv6), or "".
    static std::string primaryInterface();
    // "aa:bb:cc:dd:ee:ff" (lower case) of the interface, or "" (no such interface, no address).
    static std::string macAddress(const std::string& interface);
    static std::string primaryMacAddress();
    // MAC addresses of the hardware interfaces (those backed by a device), in name order.
    static std::vector<std::string> hardwareMacAddresses();
    // Every IPv4 and IPv6 address of every interface.
    static std::vector<InterfaceAddress> interfaceAddresses();

    // /etc/machine-id as an upper-case UUID, 8-4-4-4-12.
    static std::string machineUUID();
    // The hardware model (DMI product name), or "".
    static std::string model();
    // VERSION_ID of /etc/os-release ("12"), else its BUILD_ID.
    static std::string osVersion();
    static std::string kernelVersion();
    static std::string userName();
    static uid_t userId();
    // The user-interface language from LC_ALL, LC_MESSAGES or LANG as a language tag:
    // "en_US.UTF-8" → "en-US"; Chinese gets its script ("zh_CN" → "zh-Hans-CN"); "" or "C"
    // gives "en-US".
    static std::string preferredLanguage();
    // This process's CPU time over its life so far, in percent of one core; -1 when unknown.
    static double processCpuUsage();

    // The pure steps, for tests.
    static std::string defaultRouteInterface(std::string_view procNetRoute, std::string_view procNetIpv6Route);
    static std::string formatMachineId(std::string_view machineId);
    static std::map<std::string, std::string> parseOsRelease(std::string_view text);
    static std::string languageTag(std::string_view locale);
};

}  // namespace platform
