#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/fs/LinkMode.h"

namespace platform {

// Extended attributes of an item, by the names the system uses. Every name is stored in the
// "user." namespace (systemName is the one place that adds the prefix); listings strip it and
// leave out names of other namespaces. Values are raw bytes. Errors are POSIX-domain; a missing
// attribute is always the one error isMissingAttribute recognises, whatever the file system said.
class ExtendedAttributes {
public:
    // Code (POSIX domain) of the error for an attribute that does not exist.
    static constexpr int64_t kMissingAttributeCode = POSIXError::NoAttribute;

    // The stored name for an attribute name: "user." followed by the name.
    static std::string systemName(const std::string& name);

    static std::optional<std::string> get(const std::string& path, const std::string& name,
                                          Error* error = nullptr, LinkMode links = LinkMode::NoFollow);
    // The same for the item `item` inside the open folder `folder`, without a walk of the full
    // path where the kernel can read attributes relative to a folder; `path` is the item's full
    // path (errors, and the walk on kernels that cannot). missing, when given, tells a missing
    // attribute from other failures without the cost of an error.
    static std::optional<std::string> getAt(int folder, const std::string& item, const std::string& path,
                                            const std::string& name, Error* error = nullptr,
                                            LinkMode links = LinkMode::NoFollow, bool* missing = nullptr);
    static bool set(const std::string& path, const std::string& name, const std::string& value,
                    Error* error = nullptr, LinkMode links = LinkMode::NoFollow);
    static bool remove(const std::string& path, const std::string& name, Error* error = nullptr,
                       LinkMode links = LinkMode::NoFollow);
    // The names (without the prefix) the item carries, sorted.
    static std::optional<std::vector<std::string>> list(const std::string& path, Error* error = nullptr,
                                                        LinkMode links = LinkMode::NoFollow);

    static bool isMissingAttribute(const Error& error);

    // Raw calls on stored names, for copying every attribute of an item as it is.
    static std::optional<std::vector<std::string>> listSystemNames(const std::string& path, Error* error,
                                                                   LinkMode links);
    static std::optional<std::string> getSystemName(const std::string& path, const std::string& systemName,
                                                    Error* error, LinkMode links);
    static bool setSystemName(const std::string& path, const std::string& systemName, const std::string& value,
                              Error* error, LinkMode links);
};

}  // namespace platform
