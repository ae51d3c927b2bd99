#include "XQLogin/Library/Network/UserAgent.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>

#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/DeviceInfo.h"

namespace XQLogin {

namespace {

std::string compute() {
    auto config = XQLoginManager::shared().config();
    if (!config) return "";
    if (config->strUserAgent() && !config->strUserAgent()->empty()) return *config->strUserAgent();
    const std::string version = config->appVersion() + "." + UserAgent::buildVersion();
    const std::string system = UserAgent::systemVersion();
    const std::string model = UserAgent::deviceModelName();
    switch (config->serviceName()) {
    case TargetType::plexo: return "PlexoMobile-ZMB/" + version + " (OSX " + system + "; " + model + ")";
    case TargetType::zeltaplexo: return "PlexoMobile/" + version + " (OSX " + system + "; " + model + "; ZeltaPlexo)";
    case TargetType::zeltaplexoGov:
        return "PlexoMobile/" + version + " (OSX " + system + "; " + model + "; GovZeltaPlexo)";
    case TargetType::zorpPlexo: return "PlexoMobile/" + version + " (OSX " + system + "; " + model + "; ZorpPlexo)";
    }
    return "";
}

}  // namespace

std::string UserAgent::userAgent() {
    static const std::string* value = new std::string(compute());
    return *value;
}

std::string UserAgent::buildVersion() {
    static const std::string* value = new std::string([] {
        auto plist = platform::Localization::bundleResourcesDirectory().parent_path() / "Info.plist";
        if (auto v = platform::PropertyList::readFile(plist); v && v->isDictionary()) {
            if (auto s = (*v)["CFBundleVersion"].asString()) return *s;
        }
        return std::string("0");
    }());
    return *value;
}

std::string UserAgent::formatVersion(const std::string& release) {
    long parts[3] = {0, 0, 0};
    const char* p = release.c_str();
    for (int i = 0; i < 3 && *p; ++i) {
        char* end = nullptr;
        parts[i] = std::strtol(p, &end, 10);
        if (end == p) break;
        p = end;
        if (*p != '.') break;
        ++p;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld", parts[0], parts[1], parts[2]);
    return text;
}

std::string UserAgent::systemVersion() {
    static const std::string* value = new std::string([] {
        struct utsname name {};
        return formatVersion(uname(&name) == 0 ? name.release : "");
    }());
    return *value;
}

std::string UserAgent::deviceModelName() {
    static const std::string* value = new std::string([] {
        std::string model = platform::DeviceInfo::model();
        return model.empty() ? std::string("Apple Computer") : model;
    }());
    return *value;
}

}  // namespace XQLogin
