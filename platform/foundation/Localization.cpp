/*
 * Looks a key up through a list of language folders and keeps the tables it has read in memory
 * until the resource folder changes. A lookup settles the language names first, then, under the
 * mutex, takes the table of each in turn until one holds the key. A table file is either a
 * property list or text; text is brought to UTF-8 before the parser sees it. The mutex guards the
 * folder and the cache, and table pointers lead into that cache, so they hold only while the lock
 * does.
 */
#include "platform/foundation/Localization.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/PropertyList.h"

namespace platform {

namespace {

// The size of the code point picks the length: the top bits go into the lead byte, six bits into
// each byte after it. 0xE9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 (after a byte-order mark) to UTF-8; other input is taken as UTF-8.
std::string toUtf8(const std::string& data) {
    // Left in place, the mark would be the first thing token() meets, and it starts neither a
    // quoted nor a bare token, so the whole table would fail.
    if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) return data.substr(3);
    if (data.size() < 2) return data;
    bool le = static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0xFE;
    bool be = static_cast<uint8_t>(data[0]) == 0xFE && static_cast<uint8_t>(data[1]) == 0xFF;
    if (!le && !be) return data;
    std::string out;
    // Reads bytes i and i + 1; callers check first that both exist.
    auto unit = [&](size_t i) -> uint32_t {
        auto a = static_cast<uint8_t>(data[i]), b = static_cast<uint8_t>(data[i + 1]);
        return le ? (a | (b << 8)) : ((a << 8) | b);
    };
    // Starts behind the two-byte mark; an odd last byte is left out.
    for (size_t i = 2; i + 1 < data.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < data.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The extra step of two below, with the loop's own, passes all four bytes.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

// One forward pass with i_ as the position. A syntax error anywhere gives up the whole text
// instead of returning the pairs read so far. i_ is not reset, so an object parses once.
class StringsParser {
public:
    explicit StringsParser(const std::string& s) : s_(s) {}

    std::optional<std::map<std::string, std::string>> parse() {
        std::map<std::string, std::string> result;
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            // The text may end only here, between pairs; an empty or comment-only text therefore
            // gives an empty map, not a failure.
            if (i_ >= s_.size()) return result;
            auto key = token();
            if (!key || !skipSpace()) return std::nullopt;
            std::string value;
            if (i_ < s_.size() && s_[i_] == '=') {
                ++i_;
                if (!skipSpace()) return std::nullopt;
                auto v = token();
                if (!v || !skipSpace()) return std::nullopt;
                value = *v;
            } else {
                value = *key;  // "key"; alone maps the key to itself
            }
            // The semicolon is required after the last pair too.
            if (i_ >= s_.size() || s_[i_] != ';') return std::nullopt;
            ++i_;
            // A key given twice keeps its last value.
            result[*key] = value;
        }
    }

private:
    // Skips white space and comments; false on an unterminated comment.
    bool skipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
                // Searching from behind the opening pair keeps its star from also serving as the
                // closing one.
                auto end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) return false;
                i_ = end + 2;
            } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
                auto end = s_.find('\n', i_);
                i_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static bool bareChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-' || c == '$' || c == ':' || c == '/';
    }

    // Reads a key or value: a quoted string with its escapes decoded, or a run of bare characters
    // taken as they are. A quoted token may be empty, a bare one may not. Null also stands for an
    // unclosed quote or a Unicode escape without a hex digit.
    std::optional<std::string> token() {
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_] != '"') {
            size_t start = i_;
            while (i_ < s_.size() && bareChar(s_[i_])) ++i_;
            if (i_ == start) return std::nullopt;
            return s_.substr(start, i_ - start);
        }
        ++i_;
        std::string out;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return std::nullopt;
            char e = s_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                uint32_t v = static_cast<uint32_t>(e - '0');
                // Takes up to three octal digits in all. The result is a code point, not a raw
                // byte: \351 is 233, which is written as the two bytes 0xC3 0xA9.
                for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) v = v * 8 + (s_[i_++] - '0');
                appendUtf8(out, v);
                break;
            }
            case 'U':
            case 'u': {
                uint32_t v = 0;
                int k = 0;
                for (; k < 4 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_])); ++k) {
                    char h = s_[i_++];
                    // Digits sort below letters in ASCII; setting bit 0x20 lowers the case, so 'E'
                    // becomes 'e' and counts 14.
                    v = v * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                if (k == 0) return std::nullopt;
                // A surrogate pair written as two escapes.
                if (v >= 0xD800 && v < 0xDC00 && i_ + 5 < s_.size() && s_[i_] == '\\' &&
                    (s_[i_ + 1] == 'U' || s_[i_ + 1] == 'u')) {
                    // Only four hex digits can land in the low range tested next. Anything else
                    // leaves i_ alone, and the second escape is then read on its own.
                    uint32_t low = static_cast<uint32_t>(std::strtoul(s_.substr(i_ + 2, 4).c_str(), nullptr, 16));
                    if (low >= 0xDC00 && low < 0xE000) {
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                        i_ += 6;
                    }
                }
                appendUtf8(out, v);
                break;
            }
            default: out += e; break;  // \" \\ \' and anything else stand for themselves
            }
        }
        return std::nullopt;
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& s_;
    size_t i_ = 0;
};

// Returns the raw setting, encoding suffix included; language() trims it. LANGUAGE may be a list,
// of which only the first entry counts: "de:fr" gives "de", while ":fr" has an empty first entry
// and falls through to the other variables.
std::string environmentLanguage() {
    if (const char* l = std::getenv("LANGUAGE"); l && *l) {
        std::string first(l);
        first = first.substr(0, first.find(':'));
        if (!first.empty()) return first;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) return v;
    }
    return "en";
}

std::filesystem::path mainResourcesDirectory() {
    if (const char* env = std::getenv("PLEXO_RESOURCES_DIR"); env && *env) return env;
    // Worked out once, as the executable's place is read only the first time. It is not destroyed
    // at exit, so late callers can still use it.
    static const auto* bundle = new std::filesystem::path(Localization::bundleResourcesDirectory());
    return *bundle;
}

}  // namespace

Localization& Localization::main() {
    static auto* instance = new Localization(mainResourcesDirectory());
    // Repeated at each call, so a changed variable takes effect without a restart.
    instance->useResourcesDirectory(mainResourcesDirectory());
    return *instance;
}

std::filesystem::path Localization::bundleResourcesDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "Resources";
    // Two parents up: Contents/MacOS/app gives Contents/Resources. If the link cannot be read, the
    // relative path above depends on the working directory.
    return exe.parent_path().parent_path() / "Resources";
}

Localization::Localization(std::filesystem::path resourcesDirectory, std::string language)
    : dir_(std::move(resourcesDirectory)), language_(std::move(language)) {}

std::filesystem::path Localization::resourcesDirectory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dir_;
}

void Localization::useResourcesDirectory(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    // main() comes here at each call; clearing without a change would make the following lookups
    // read their files again.
    if (dir == dir_) return;
    dir_ = dir;
    cache_.clear();
}

std::string Localization::language() const {
    std::string lang;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lang = language_;
    }
    if (lang.empty()) lang = environmentLanguage();
    // "de_DE.UTF-8@euro" → "de_DE"
    lang = lang.substr(0, lang.find_first_of(".@"));
    // Compared after the suffix is cut, so "C.UTF-8" is seen as "C" and becomes "en" as well.
    if (lang.empty() || lang == "C" || lang == "POSIX") lang = "en";
    return lang;
}

std::vector<std::string> Localization::languageCandidates() const {
    std::vector<std::string> out;
    // Skips empty and repeated names while keeping the order: "en_US" gives en_US, en-US, en,
    // Base, with "en" listed once.
    auto add = [&](const std::string& s) {
        if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    };
    std::string lang = language();
    add(lang);
    std::string dashed = lang;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    add(dashed);
    add(lang.substr(0, lang.find_first_of("_-")));
    add("en");
    add("Base");
    return out;
}

// The caller must hold mutex_, during the call and for as long as it uses the returned pointer,
// since useResourcesDirectory() clears the cache. Null means that the table is missing or could
// not be read as one.
const std::map<std::string, std::string>* Localization::tableLocked(const std::string& language,
                                                                    const std::string& table) const {
    std::string cacheKey = language + "/" + table;
    auto it = cache_.find(cacheKey);
    if (it == cache_.end()) {
        std::optional<std::map<std::string, std::string>> loaded;
        // Binary mode keeps the bytes as stored, which UTF-16 text needs.
        std::ifstream in(dir_ / (language + ".lproj") / (table + ".strings"), std::ios::binary);
        if (in) {
            std::ostringstream buf;
            buf << in.rdbuf();
            std::string data = buf.str();
            // A binary property list is known by its first bytes, an XML one by its tag anywhere
            // in the data, since a header may come before it.
            if (data.rfind("bplist", 0) == 0 || data.find("<plist") != std::string::npos) {
                if (auto v = PropertyList::parse(data); v && v->isDictionary()) {
                    loaded.emplace();
                    for (const auto& [k, val] : *v->dictionaryPtr()) {
                        // Values that are not strings are dropped, so their keys count as absent
                        // and the search goes on in the next language.
                        if (val.isString()) (*loaded)[k] = *val.stringPtr();
                    }
                }
            } else {
                loaded = parseStrings(data);
            }
        }
        // A failure is stored too, as an empty optional, so a missing file is not tried again at
        // each lookup. A file added later is noticed only after the cache is cleared.
        it = cache_.emplace(cacheKey, std::move(loaded)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::string Localization::localizedString(const std::string& key, const std::string& table,
                                          const std::optional<std::string>& fallback) const {
    // Must come before the lock: language() takes the same mutex, which is not recursive.
    auto candidates = languageCandidates();
    std::string tableName = table.empty() ? "Localizable" : table;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& lang : candidates) {
        if (const auto* t = tableLocked(lang, tableName)) {
            // The fallback works per key, not per table: a German table lacking one key still
            // serves the others, and that one comes from "en". A found value is returned even when
            // it is empty.
            if (auto it = t->find(key); it != t->end()) return it->second;
        }
    }
    return fallback && !fallback->empty() ? *fallback : key;
}

std::optional<std::map<std::string, std::string>> Localization::parseStrings(const std::string& data) {
    // Kept in a local because the parser only refers to it.
    std::string text = toUtf8(data);
    return StringsParser(text).parse();
}

}  // namespace platform
