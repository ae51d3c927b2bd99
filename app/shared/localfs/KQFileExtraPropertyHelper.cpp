/*
 * Stores one archived record per extended attribute and reads it back. Setting encodes the object
 * and writes the bytes; reading fetches the raw bytes, and the templates in the header decode
 * them, reporting through reportDecodeFailure when the bytes do not give the wanted type. The
 * calls follow symbolic links and keep no state between them. A missing attribute is an ordinary
 * answer without a console line, while other failures are reported and come back as none or false.
 */
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"

#include "platform/foundation/Console.h"
#include "platform/fs/ExtendedAttributes.h"

void KQFileExtraPropertyHelper::console(const std::string& text) { platform::consoleLine(text); }

void KQFileExtraPropertyHelper::reportDecodeFailure(const std::string& path, const std::string& key) {
    platform::consoleRepeated("unarchive extra property failed: ", key + " of " + path);
}

bool KQFileExtraPropertyHelper::pendingExraAttribute(const std::string& path, const KQBaseCoding* object,
                                                     const std::string& key) {
    // Checked before encoding, so a null object leaves an attribute already there untouched.
    if (!object) return false;
    std::string archive = object->encodeWithCoder();
    // No error object is passed, so the console line below can name the path but not the reason.
    if (platform::ExtendedAttributes::set(path, key, archive, nullptr, platform::LinkMode::Follow)) return true;
    platform::consoleRepeated("placeholder extension set error for path:", path);
    return false;
}

namespace {
// An item without the attribute is the common case, not an error.
std::optional<std::string> reported(std::optional<std::string> value, const platform::Error& error,
                                    const std::string& path) {
    // The error is looked at only when there is no value, so what it holds after a successful read
    // does not matter.
    if (!value && !platform::ExtendedAttributes::isMissingAttribute(error))
        platform::consoleRepeated("get placeholder extension error for path:", path);
    return value;
}
}  // namespace

std::optional<std::string> KQFileExtraPropertyHelper::getExtraPropertyBytes(const std::string& path,
                                                                           const std::string& key) {
    platform::Error error;
    auto value = platform::ExtendedAttributes::get(path, key, &error, platform::LinkMode::Follow);
    // The read is a statement of its own above, so the error is already filled in when reported()
    // looks at it.
    return reported(std::move(value), error, path);
}

std::optional<std::string> KQFileExtraPropertyHelper::getExtraPropertyBytesAt(int folder, const std::string& item,
                                                                             const std::string& path,
                                                                             const std::string& key) {
    // Here the read itself tells a missing attribute apart through this flag, so no error object
    // is needed. The full path goes along with the open folder and the item name, and the console
    // line uses it.
    bool missing = false;
    auto value = platform::ExtendedAttributes::getAt(folder, item, path, key, nullptr, platform::LinkMode::Follow,
                                                     &missing);
    if (!value && !missing) platform::consoleRepeated("get placeholder extension error for path:", path);
    return value;
}

bool KQFileExtraPropertyHelper::removeExtrAttribute(const std::string& path, const std::string& key) {
    platform::Error error;
    if (platform::ExtendedAttributes::remove(path, key, &error, platform::LinkMode::Follow)) return true;
    // Nothing to remove is no failure worth a line; the answer stays no.
    if (platform::ExtendedAttributes::isMissingAttribute(error)) return false;
    platform::consoleRepeated("remove extra property failed,", error.description());
    return false;
}
