#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// A persistent key/value store for one domain (a bundle id or a suite name), kept as the
// property list "<preferences>/<domain>.plist" (written binary, which keeps dates exact; an
// XML file put there is read as well). Reads come from memory; changes are written
// shortly after they are made (debounced), on synchronize(), at destruction and at process
// exit. synchronize() also re-reads the file, so changes another process synchronized become
// visible. Writes merge this process's changed keys into the file's current content under a
// folder lock, so two processes changing different keys keep both changes.
class UserDefaults {
public:
    static constexpr const char* kDefaultDomain = "com.plexodrive.PlexoDriveApp";
    // How long changes wait before they are written by themselves.
    static constexpr std::chrono::milliseconds kFlushDelay{500};

    // The process's defaults for the standard domain (see setStandardDomain).
    static UserDefaults& standard();
    // The domain standard() uses; call before its first use (processes other than the app).
    static void setStandardDomain(const std::string& domain);

    // A domain is a file name: not empty, no '/', not "." or ".." (std::invalid_argument).
    explicit UserDefaults(const std::string& domain = kDefaultDomain);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& domain() const;
    // Where the domain is stored; follows the environment at each call.
    std::filesystem::path filePath() const;

    // The stored value, else none.
    std::optional<Value> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Lenient: numbers and "YES"/"true" strings count; absent answers false / 0.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    std::optional<Value::Array> arrayForKey(const std::string& key) const;
    std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;

    // Setting a null value removes the key.
    void set(const std::string& key, const Value& value);
    void setString(const std::string& key, const std::string& value) { set(key, Value(value)); }
    void setBool(const std::string& key, bool value) { set(key, Value(value)); }
    void setInteger(const std::string& key, int64_t value) { set(key, Value(value)); }
    void setData(const std::string& key, const Value::Bytes& value) { set(key, Value(value)); }
    void setArray(const std::string& key, const Value::Array& value) { set(key, Value(value)); }
    void setDictionary(const std::string& key, const Value::Dictionary& value) { set(key, Value(value)); }
    void removeObject(const std::string& key);

    // Writes pending changes and re-reads the file; false when the write failed.
    bool synchronize();

    // Grows with each change of what the readers may answer (a set, a removal, a re-read): a reader that kept values from an earlier count reads them again.
    uint64_t changeCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
