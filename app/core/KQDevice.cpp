#include "app/core/KQDevice.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "app/core/KQStringHelper.h"
#include "app/core/DMPublicOCClass.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/DeviceInfo.h"
#include "platform/text/LocaleId.h"

#ifndef PLEXO_VERSION
#define PLEXO_VERSION "0.0.0"
#endif
#ifndef PLEXO_BUILD_NUMBER
#define PLEXO_BUILD_NUMBER "0"
#endif

namespace {

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\0' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// The locale the user interface uses: the first "AppleLanguages" entry when one is set, else
// the environment's language.
std::string preferredLocale() {
    if (auto langs = platform::UserDefaults::standard().arrayForKey("AppleLanguages"); langs && !langs->empty()) {
        return (*langs)[0].stringValue();
    }
    return platform::DeviceInfo::preferredLanguage();
}

// Leading decimal numbers of a version text such as "6.1.0-18-amd64".
std::vector<long> versionNumbers(const std::string& text) {
    std::vector<long> out;
    size_t i = 0;
    while (i < text.size() && out.size() < 3) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
        long n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) n = n * 10 + (text[i++] - '0');
        out.push_back(n);
        if (i < text.size() && text[i] == '.') ++i;
        else break;
    }
    while (out.size() < 3) out.push_back(0);
    return out;
}

// The release of the distribution ("12", "22.04"), else the kernel's.
std::string systemVersionText() {
    std::string os = platform::DeviceInfo::osVersion();
    if (!os.empty() && std::isdigit(static_cast<unsigned char>(os[0]))) return os;
    return platform::DeviceInfo::kernelVersion();
}

}  // namespace

KQDevice& KQDevice::sharedDevice() {
    static KQDevice* device = new KQDevice();
    return *device;
}

std::string KQDevice::languageCodeOfLocale(const std::string& locale) {
    std::string id = locale;
    if (auto dot = id.find_first_of(".@"); dot != std::string::npos) id = id.substr(0, dot);
    auto parts = platform::LocaleId::parse(id);
    std::string code = parts.language;
    if (!parts.script.empty()) code += "-" + parts.script;
    return code;
}

std::string KQDevice::mapLanguageCode(const std::string& code) {
    if (code == "ko") return "ko_KR";
    if (code == "jp" || code == "ja") return "ja_JP";
    if (code == "zh-Hans") return "zh_CN";
    if (code == "zh-Hant") return "zh_TW";
    return "en_US";
}

std::string KQDevice::systemLanguage() {
    std::lock_guard lock(mutex_);
    if (!systemLanguage_) {
        std::string code = languageCodeOfLocale(preferredLocale());
        platform::consoleAt(__func__, __LINE__, "currentlanguage:" + code);
        systemLanguage_ = mapLanguageCode(code);
    }
    return *systemLanguage_;
}

std::string KQDevice::systemVersion() {
    std::lock_guard lock(mutex_);
    if (!systemVersion_) {
        auto n = versionNumbers(systemVersionText());
        char buf[64];
        std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", n[0], n[1], n[2]);
        systemVersion_ = buf;
    }
    return *systemVersion_;
}

std::string KQDevice::systemMajorVersion() {
    std::lock_guard lock(mutex_);
    if (!systemMajorVersion_) {
        auto n = versionNumbers(systemVersionText());
        systemMajorVersion_ = std::to_string(n[0]);
    }
    return *systemMajorVersion_;
}

std::string KQDevice::deviceModelName() {
    std::lock_guard lock(mutex_);
    if (!deviceModelName_) {
        std::string model = platform::DeviceInfo::model();
        if (model.empty()) model = readFirstLine("/proc/device-tree/model");
        deviceModelName_ = model.empty() ? "Apple Computer" : model;
    }
    return *deviceModelName_;
}

std::string KQDevice::primaryMacAddress() {
    std::lock_guard lock(mutex_);
    if (!primaryMacAddress_) {
        // The primary interface is the one of the default route.
        primaryMacAddress_ = platform::DeviceInfo::primaryMacAddress();
        if (primaryMacAddress_->empty()) platform::consoleLine("GetMACAddress returned 0x00000005");
    }
    return *primaryMacAddress_;
}

std::optional<std::vector<std::string>> KQDevice::macAddressList() {
    std::lock_guard lock(mutex_);
    if (!macAddressList_) {
        macAddressList_ = platform::DeviceInfo::hardwareMacAddresses();
    }
    return macAddressList_;
}

std::string KQDevice::currentIPAddress() { return DMPublicOCClass::getIPAddress(); }

std::string KQDevice::getUUID() {
    std::string out;
    for (char c : platform::DeviceInfo::machineUUID()) {
        if (c != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string KQDevice::appName() {
    // The executable's name; the kernel's short command name (15 bytes) only as a fallback.
    std::error_code ec;
    std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    return ec || name.empty() ? readFirstLine("/proc/self/comm") : name;
}

std::optional<std::string> KQDevice::bundleInfoValue(const std::string& key) {
    auto plist = platform::Localization::main().resourcesDirectory().parent_path() / "Info.plist";
    if (auto v = platform::PropertyList::readFile(plist); v && v->isDictionary()) {
        if (auto s = (*v)[key].asString()) return s;
    }
    if (key == "CFBundleShortVersionString") return std::string(PLEXO_VERSION);
    if (key == "CFBundleVersion") return std::string(PLEXO_BUILD_NUMBER);
    if (key == "CFBundleIdentifier") return std::string("PlexoDriveApp");
    return std::nullopt;
}

std::string KQDevice::appShortVersion() { return bundleInfoValue("CFBundleShortVersionString").value_or(""); }
std::string KQDevice::appBuildVersion() { return bundleInfoValue("CFBundleVersion").value_or(""); }
std::string KQDevice::appVersion() { return appShortVersion() + "." + appBuildVersion(); }

std::string KQDevice::productName() {
    return platform::Localization::main().localizedString("IDS_DRIVE_NAME", "Localizable", std::string("PlexoDrive"));
}

std::string KQDevice::guid() { return DMPublicOCClass::getGuid(); }
std::string KQDevice::generateNewGuid() { return DMPublicOCClass::generateNewGuid(); }

std::string KQDevice::serviceTypeAt(int64_t secondsSince1970, const std::string& buildVersion) {
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%i", static_cast<int32_t>(secondsSince1970));
    std::string hash = KQStringHelper::stringBySHA256(seconds).substr(0, 11);
    return "QRV/KQ-ZODUVEDODU Ver " + buildVersion + "|" + hash;
}

std::string KQDevice::serviceType() {
    return serviceTypeAt(static_cast<int64_t>(std::time(nullptr)), sharedDevice().appBuildVersion());
}

double KQDevice::cpuUsage() {
    static std::mutex mutex;
    static uint64_t lastBusy = 0, lastIdle = 0;
    std::ifstream in("/proc/stat");
    std::string cpu;
    uint64_t user = 0, nice = 0, system = 0, idle = 0;
    if (!(in >> cpu >> user >> nice >> system >> idle) || cpu != "cpu") return -1;
    std::lock_guard lock(mutex);
    uint64_t busy = user + system + nice;
    uint64_t dBusy = busy - lastBusy, dIdle = idle - lastIdle;
    lastBusy = busy;
    lastIdle = idle;
    if (dBusy + dIdle == 0) return 0;
    return static_cast<double>(dBusy) * 100.0 / static_cast<double>(dBusy + dIdle);
}

double KQDevice::appCpuUsage() { return platform::DeviceInfo::processCpuUsage(); }

bool KQDevice::catchException(const std::function<void()>& block, platform::Error* error) {
    try {
        if (block) block();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = platform::Error(typeid(e).name(), 0, {{platform::Error::kDescriptionKey, e.what()}});
    } catch (...) {
        if (error) *error = platform::Error("UnknownException", 0);
    }
    return false;
}
