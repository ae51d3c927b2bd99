#pragma once

#include <string>

// Process identifiers and the machine's current address for the request layer.
class DMPublicOCClass {
public:
    // This process's client identifier: a new upper-case UUID text made on the first call and
    // kept in memory only.
    static std::string getGuid();
    // A new upper-case UUID text on every call.
    static std::string generateNewGuid();
    // The IPv4 address of an interface that is up and running: the first one of an "en"
    // interface, else the last one of a "utun" interface, else the one of the interface that
    // carries the default route; "" when there is none.
    static std::string getIPAddress();
    // The interface of the default IPv4 route, "" when there is none.
    static std::string defaultRouteInterface();
};
