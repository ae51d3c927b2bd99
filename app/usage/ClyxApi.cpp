#include "app/usage/ClyxApi.h"

#include "app/core/KQDevice.h"
#include "app/core/SessionCookies.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "platform/net/CookieJar.h"
#include "platform/net/URLParts.h"

namespace {

void removeAll(std::string& text, const std::string& piece) {
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

}  // namespace

ClyxApi::Ptr ClyxApi::click(ClyxParams params) { return Ptr(new ClyxApi(std::move(params))); }

std::string ClyxApi::rewrittenBase() {
    std::string base = KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kClickStatistics) + "/");
    removeAll(base, "stage-");
    return base;
}

std::string ClyxApi::escape(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-_.~:/?&=").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string ClyxApi::baseURL() const {
    const std::string base = rewrittenBase();
    const ClyxParams& p = params_;
    std::string text = base + "m?sn=" + p.sn + "&t=" + p.t + "&app=" + p.app + "&ni=" + p.ni + "&nt=" + p.nt +
                       "&ln=" + p.ln + "&e_cat=" + p.cat + "&e_act=" + p.act + "&va=" + p.va;
    removeAll(text, " ");
    std::string escaped = escape(text);
    return platform::URLParts::parse(escaped) ? escaped : base;
}

ApiTask ClyxApi::task() const {
    ApiTask task;
    task.kind = ApiTask::Kind::Parameters;
    task.urlParameters = {{"service", platform::Value("drive")}};
    return task;
}

std::string ClyxApi::userAgent() {
    auto& d = KQDevice::sharedDevice();
    return "yebApps(macOS " + d.systemVersion() + ";" + d.deviceModelName() + ";" + d.productName() + ";" +
           d.appVersion() + ")";
}

std::map<std::string, std::string> ClyxApi::headers() const {
    // Only the cookies whose domain, path and secure flag admit the statistics host go out.
    std::string cookie;
    if (auto held = SessionCookies::current().cookies()) {
        platform::CookieJar jar;
        for (auto c : *held) jar.setCookie(std::move(c));
        cookie = jar.cookieHeader(baseURL()).value_or("");
    }
    return {{"cookie", cookie}, {"User-Agent", userAgent()}};
}
