#include "app/core/KQFileManager.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/shared/core/AppHooks.h"
#include "app/core/KQDevice.h"
#include "app/core/KQFilePath.h"
#include "app/core/KQStringHelper.h"
#include "app/log/KQLog.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "platform/system/CallStack.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Strings.h"

namespace {

std::mutex gTrashPreparationMutex;
KQFileManager::TrashPreparation gTrashPreparation;
const bool gTrashHook = AppHooks::add("trash preparation", [] {
    std::lock_guard lock(gTrashPreparationMutex);
    return bool(gTrashPreparation);
});

void willTrash(const std::string& path) {
    KQFileManager::TrashPreparation prepare;
    {
        std::lock_guard lock(gTrashPreparationMutex);
        prepare = gTrashPreparation;
    }
    if (prepare) prepare(path);
    KQLogLocal(kKQLogCategorySyncAction, KQFileManager::callStackText());
}

void willRemove(const std::string& path) {
    KQLOG_LOCAL(kKQLogCategorySyncAction, ": {}", path);
    KQLogLocal(kKQLogCategorySyncAction, KQFileManager::callStackText());
}

// Installed when the library is loaded, before the application's own code runs.
const bool gWrappersInstalled = (KQFileManager::installWrappers(), true);

bool changeFlags(const std::string& path, bool set, platform::Error* error) {
    return platform::FileManager::setImmutable(path, set, error);
}

}  // namespace

void KQFileManager::installWrappers() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Trash::setWillTrashHandler(willTrash);
        platform::FileManager::setWillRemoveHandler(willRemove);
    });
}

void KQFileManager::setTrashPreparation(TrashPreparation preparation) {
    std::lock_guard lock(gTrashPreparationMutex);
    gTrashPreparation = std::move(preparation);
}

std::string KQFileManager::callStackText() {
    std::string text;
    for (const auto& line : platform::callStackSymbols(64))
        if (line.find("Drive") != std::string::npos) text += line + "\n";
    return text;
}

bool KQFileManager::trashFileAtPath(const std::optional<std::string>& path) {
    if (!KQStringHelper::isValidString(path)) return false;
    return trashItem(*path);
}

bool KQFileManager::trashItem(const std::string& path, std::string* resultingPath, platform::Error* error) {
    (void)gWrappersInstalled;
    installWrappers();
    auto where = platform::Trash::trashItem(path, error);
    if (where && resultingPath) *resultingPath = *where;
    return where.has_value();
}

bool KQFileManager::removeItem(const std::string& path, platform::Error* error) {
    installWrappers();
    return platform::FileManager::removeItem(path, error);
}

bool KQFileManager::removeItemWithAdministratorPrivilegesAtPath(const std::string& path, platform::Error* error) {
    if (!platform::FileManager::exists(path) || removeItem(path)) return true;
    // An argument vector: nothing in the path can change the command.
    auto result = platform::PrivilegedRunner::run("/bin/rm", {"-rf", "--", path});
    if (result.launched && result.exitStatus == 0) return true;
    if (error) {
        if (result.exitStatus == 126 || result.exitStatus == 127) {
            *error = platform::Error("The administrator password is required to do this.", -128);
        } else {
            *error = platform::Error(result.output.empty() ? "The item cannot be removed." : result.output,
                                     result.exitStatus);
        }
    }
    return false;
}

std::string KQFileManager::copyWord() {
    return platform::Localization::main().localizedString("coediting_sync copy file component", "Localizable",
                                                          std::string(" copy"));
}

std::optional<std::string> KQFileManager::getDuplicateFileAtPath(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return duplicatePathFor(*path, copyWord(), KQDevice::sharedDevice().systemLanguage() == "ja_JP");
}

std::optional<std::string> KQFileManager::duplicatePathFor(const std::string& path, const std::string& word,
                                                           bool japanese) {
    std::filesystem::path p(path);
    std::string folder = p.parent_path().string();
    std::string extension = p.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::string stem = p.stem().string();
    std::string withoutExtension = extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);

    // The copy word goes into the pattern as it is.
    std::string pattern = japanese ? ".*" + word + "[0-9]*$" : ".*" + word + "( [0-9]*$){0,1}";
    int number = 1;
    auto regex = platform::RegularExpression::make(pattern);
    // A copy word holding pattern characters may match where its text does not occur.
    const size_t wordAt = word.empty() ? std::string::npos : withoutExtension.rfind(word);
    if (regex && wordAt != std::string::npos && regex->matchesWhole(withoutExtension)) {
        std::string tail = withoutExtension.substr(wordAt);
        std::string digits = platform::replaceAll(tail, japanese ? word : word + " ", "");
        int copyNumber = 0;
        size_t i = 0;
        while (i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])) && copyNumber < 100000000) {
            copyNumber = copyNumber * 10 + (digits[i++] - '0');
        }
        stem = platform::replaceAll(stem, tail, "");
        number = copyNumber >= 2 ? copyNumber + 1 : 2;
    }
    if (!KQFilePath::isFileExist(path)) return std::nullopt;
    for (;;) {
        std::string name = stem + word;
        if (number > 1) name += (japanese ? "" : " ") + std::to_string(number);
        if (!extension.empty()) name += "." + extension;
        std::string candidate = folder.empty() ? name : (folder == "/" ? "/" + name : folder + "/" + name);
        if (!KQFilePath::isFileExist(candidate)) return candidate;
        if (!KQFilePath::isFileExist(path)) return std::nullopt;
        ++number;
    }
}

bool KQFileManager::duplicateFileAtPath(const std::string& path, platform::Error* error) {
    auto target = getDuplicateFileAtPath(path);
    if (!target) return false;
    return platform::FileManager::copyItem(path, *target, error);
}

bool KQFileManager::setExtendedAttribute(const platform::Value& value, const std::string& key,
                                         const std::string& path) {
    std::string bytes = platform::PropertyList::serialize(value, platform::PropertyList::Format::Binary);
    if (bytes.empty()) return false;
    return platform::ExtendedAttributes::set(path, key, bytes, nullptr, platform::LinkMode::Follow);
}

std::optional<std::string> KQFileManager::getExtendedAttributeForKey(const std::string& key, const std::string& path) {
    auto bytes = platform::ExtendedAttributes::get(path, key, nullptr, platform::LinkMode::Follow);
    if (!bytes) return std::nullopt;
    auto value = platform::PropertyList::parse(*bytes);
    if (!value) return std::nullopt;
    return value->debugDescription();
}

bool KQFileManager::lockFileAtPath(const std::string& path, platform::Error* error) {
    return changeFlags(path, true, error);
}

bool KQFileManager::unlockFileAtPath(const std::string& path, platform::Error* error) {
    return changeFlags(path, false, error);
}

std::string KQFileManager::documentPath(const std::optional<std::string>& subPath) {
    std::string base = platform::KnownFolders::documents().string();
    return subPath ? base + "/" + *subPath : base;
}

std::string KQFileManager::libPath(const std::optional<std::string>& subPath) {
    std::string base = platform::KnownFolders::applicationSupport().string();
    if (!subPath) return base;
    struct Mapping {
        const char* name;
        std::filesystem::path (*folder)();
    };
    static const Mapping mappings[] = {
        {"Application Support", &platform::KnownFolders::applicationSupport},
        {"Caches", &platform::KnownFolders::caches},
        {"Preferences", &platform::KnownFolders::preferences},
    };
    for (const auto& m : mappings) {
        std::string name = m.name;
        if (*subPath == name) return m.folder().string();
        if (subPath->compare(0, name.size() + 1, name + "/") == 0) {
            return m.folder().string() + subPath->substr(name.size());
        }
    }
    return base + "/" + *subPath;
}
