#pragma once

#include <memory>
#include <string>

namespace relay {

// A reference to a folder that keeps pointing at it when it is moved or renamed: an O_PATH
// descriptor held open, whose current path the kernel reports.
class FolderReference {
public:
    // None when nothing exists at the path.
    static std::shared_ptr<FolderReference> create(const std::string& path);
    ~FolderReference();
    FolderReference(const FolderReference&) = delete;
    FolderReference& operator=(const FolderReference&) = delete;

    // Where the folder lies now; "" once it was deleted.
    std::string currentPath() const;
    // The reference as text ("file:///.file/id=<device>.<inode>").
    const std::string& text() const { return text_; }

private:
    FolderReference(int fd, std::string text) : fd_(fd), text_(std::move(text)) {}
    int fd_;
    std::string text_;
};

}  // namespace relay
