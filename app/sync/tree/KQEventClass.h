#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class KQMergeBase;

// One item seen at two places, keyed by its file number: where the database last recorded it
// (orgNode, orgPath) and where it lies on disk now (currentNode, currentPath). Nodes are held
// weakly. Fields are guarded, so an event may be read from any thread.
class KQEventClass {
public:
    // None when the file-number text is empty.
    static std::shared_ptr<KQEventClass> eventWithFileNO(const std::string& fileNo,
                                                         const std::shared_ptr<KQMergeBase>& currentNode,
                                                         const std::string& currentPath);
    static std::shared_ptr<KQEventClass> eventWithFileNO(const std::string& fileNo,
                                                         const std::shared_ptr<KQMergeBase>& orgNode,
                                                         const std::string& orgPath, const std::string& resourceKey);
    // Takes from the other event every field it has set.
    void update(const KQEventClass& other);

    std::string fileNo() const;
    void setFileNo(const std::string& v);
    std::optional<std::string> orgPath() const;
    void setOrgPath(const std::optional<std::string>& v);
    std::optional<std::string> currentPath() const;
    void setCurrentPath(const std::optional<std::string>& v);
    std::string resourceKey() const;
    void setResourceKey(const std::string& v);
    std::shared_ptr<KQMergeBase> orgNode() const;
    void setOrgNode(const std::shared_ptr<KQMergeBase>& v);
    std::shared_ptr<KQMergeBase> currentNode() const;

private:
    mutable std::mutex mutex_;
    std::string fileNo_;
    std::optional<std::string> orgPath_;
    std::optional<std::string> currentPath_;
    std::string resourceKey_;
    std::weak_ptr<KQMergeBase> orgNode_;
    std::weak_ptr<KQMergeBase> currentNode_;
};
