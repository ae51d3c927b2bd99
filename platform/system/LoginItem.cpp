#include "platform/system/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fs/FileSystem.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool validId(const std::string& id) {
    if (id.empty() || id.size() > 200 || id[0] == '.') return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

fs::path configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config";
}

bool needsQuoting(const std::string& arg) {
    if (arg.empty()) return true;
    return arg.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
}

// Escapes for a string value of a desktop file.
std::string escapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else out.push_back(c);
    }
    return out;
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

fs::path LoginItem::entryPath(const std::string& id) {
    if (!validId(id)) return {};
    return configHome() / "autostart" / (id + ".desktop");
}

std::string LoginItem::execLine(const std::vector<std::string>& command) {
    std::string line;
    for (const auto& arg : command) {
        if (!line.empty()) line.push_back(' ');
        std::string word;
        if (needsQuoting(arg)) {
            word.push_back('"');
            for (char c : arg) {
                if (c == '"' || c == '`' || c == '$' || c == '\\') word.push_back('\\');
                word.push_back(c);
            }
            word.push_back('"');
        } else {
            word = arg;
        }
        // A literal percent sign is written twice (field codes start with one).
        std::string percent;
        for (char c : word) {
            percent.push_back(c);
            if (c == '%') percent.push_back('%');
        }
        line += percent;
    }
    return escapeValue(line);
}

bool LoginItem::enable(const std::string& id, const std::vector<std::string>& command, const std::string& name) {
    fs::path path = entryPath(id);
    if (path.empty() || command.empty() || command[0].empty() || hasLineBreak(name)) return false;
    for (const auto& arg : command) {
        if (hasLineBreak(arg) || arg.find('\0') != std::string::npos) return false;
    }
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << escapeValue(name.empty() ? id : name) << "\n"
         << "Exec=" << execLine(command) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    const std::string content = text.str();

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return false;
    return FileSystem::current().replaceContents(path.string(), content, 0644) == 0;
}

bool LoginItem::disable(const std::string& id) {
    fs::path path = entryPath(id);
    if (path.empty()) return false;
    std::error_code ec;
    fs::remove(path, ec);
    return !ec && !fs::exists(path, ec);
}

bool LoginItem::isEnabled(const std::string& id) {
    fs::path path = entryPath(id);
    if (path.empty()) return false;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool inEntry = false, sawEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return sawEntry;
}

}  // namespace platform
