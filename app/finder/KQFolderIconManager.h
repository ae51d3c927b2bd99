#pragma once

#include <memory>
#include <optional>
#include <string>

class KQMergeBase;
namespace platform {
class Queue;
}

// The custom icons of synced folders (and the malware icon of files). An icon is the path of
// its image in the bundle's resources, kept in the item's custom-icon attribute and in the
// desktop's metadata of the item (the file managers' custom icon); every write runs on one
// serial queue.
class KQFolderIconManager {
public:
    static KQFolderIconManager& sharedInstance();

    static void setIconWithNode(const std::shared_ptr<KQMergeBase>& node);
    static void setFileIconWithNode(const std::shared_ptr<KQMergeBase>& node);
    static std::optional<std::string> getIconTypeWithNode(const std::shared_ptr<KQMergeBase>& node);

    static std::optional<std::string> customFolderIconOfPersonalFolder(const std::shared_ptr<KQMergeBase>& node);
    static std::optional<std::string> customFolderIconOfSharedFolder(const std::shared_ptr<KQMergeBase>& node);
    static std::optional<std::string> customFolderIconOfGroupFolder(const std::shared_ptr<KQMergeBase>& node);
    static std::optional<std::string> customFolderIconOfPublicFolder(const std::shared_ptr<KQMergeBase>& node);

    static void setIconForNode(const std::shared_ptr<KQMergeBase>& node, const std::string& iconName);
    // The image file (none: remove the folder's custom icon) written to the path.
    static void setIconWithImage(const std::optional<std::string>& image, const std::string& path);

    static void setIconToDefaultWithNode(const std::shared_ptr<KQMergeBase>& node);
    static void setReadAndWriteIcon(const std::shared_ptr<KQMergeBase>& node);
    static void shareFolderWithNode(const std::shared_ptr<KQMergeBase>& node);
    static void setReadOnlyIcon(const std::shared_ptr<KQMergeBase>& node);

    // The bundle resource "<name>.icns": found and loadable, found but unreadable, or missing.
    enum class Image { Loaded, Unloadable, Missing };
    static Image imageNamed(const std::string& name, std::string* file);

private:
    KQFolderIconManager();
    std::shared_ptr<platform::Queue> iconUpdateQueue_;
};
