#include "platform/system/Workspace.h"

#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/system/Subprocess.h"

namespace platform {

namespace {
std::mutex gMutex;
std::string gOpener = "xdg-open";
std::chrono::milliseconds gTimeout{std::chrono::seconds(10)};

bool hasScheme(const std::string& url) {
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool launch(const std::string& argument) {
    std::string opener;
    Subprocess::Options options;
    {
        std::lock_guard lock(gMutex);
        opener = gOpener;
        options.timeout = gTimeout;
    }
    options.captureOutput = false;
    options.killOnTimeout = false;  // a slow opener is still opening
    auto result = Subprocess::run({opener, argument}, options);
    if (!result.started()) return false;
    return result.timedOut || result.exitStatus == 0;
}
}  // namespace

bool Workspace::openURL(const std::string& url) {
    if (url.empty() || url.find('\0') != std::string::npos || !hasScheme(url)) return false;
    return launch(url);
}

bool Workspace::openFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(absolute, ec)) return false;
    // Absolute, so it can never be read as an option.
    return launch(absolute.string());
}

void Workspace::setOpenerProgram(const std::string& program) {
    std::lock_guard lock(gMutex);
    gOpener = program.empty() ? "xdg-open" : program;
}

std::string Workspace::openerProgram() {
    std::lock_guard lock(gMutex);
    return gOpener;
}

void Workspace::setOpenTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(gMutex);
    gTimeout = timeout;
}

}  // namespace platform
