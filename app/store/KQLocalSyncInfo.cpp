#include "app/store/KQLocalSyncInfo.h"

#include <fmt/format.h>

#include "app/store/KQAccessDBSource.h"
#include "platform/foundation/Date.h"
#include "platform/text/Normalization.h"

namespace {
KQText decomposed(const KQText& v) { return v ? KQText(platform::Normalization::nfd(*v)) : std::nullopt; }
}  // namespace

const std::string& KQLocalSyncInfo::tableName() {
    static const std::string name = "tb_sync_conf_local_info";
    return name;
}

const std::string& KQLocalSyncInfo::tableNewName() {
    static const std::string name = "tbn_sync_conf_local_info";
    return name;
}

std::string KQLocalSyncInfo::databaseKey() { return KQAccessDBSource::databaseKey(); }

void KQLocalSyncInfo::setLocalPath(const KQText& v) { localPath_ = decomposed(v); }
void KQLocalSyncInfo::setServerPath(const KQText& v) { serverPath_ = decomposed(v); }

const platform::db::TableBinding<KQLocalSyncInfo>& KQLocalSyncInfo::binding() {
    using R = KQLocalSyncInfo;
    static const auto b = [] {
        platform::db::TableBinding<R> t;
        t.primaryKey("id", [](const R& r) { return int64_t(r.ID_); }, [](R& r, int64_t v) { r.ID_ = int32_t(v); })
            .integer("syncNo", [](const R& r) { return int64_t(r.ID_); }, [](R& r, int64_t v) { r.syncNo_ = int32_t(v); })
            .integer("isDir", [](const R& r) { return int64_t(r.isDir_); }, [](R& r, int64_t v) { r.isDir_ = int32_t(v); })
            .text("localPath", [](const R& r) { return r.localPath_; }, [](R& r, KQText v) { r.localPath_ = std::move(v); })
            .text("serverPath", [](const R& r) { return r.serverPath_; }, [](R& r, KQText v) { r.serverPath_ = std::move(v); })
            .text("resourceKey", [](const R& r) { return r.resourceKey_; }, [](R& r, KQText v) { r.resourceKey_ = std::move(v); })
            .integer("syncInfoType", [](const R& r) { return r.syncInfoType_; }, [](R& r, int64_t v) { r.syncInfoType_ = v; })
            .real("lastTime", [](const R& r) { return r.lastTime_; }, [](R& r, double v) { r.lastTime_ = v; })
            .text("topic", [](const R& r) { return r.topic_; }, [](R& r, KQText v) { r.topic_ = std::move(v); })
            .text("sharedFolderId", [](const R& r) { return r.sharedFolderId_; },
                  [](R& r, KQText v) { r.sharedFolderId_ = std::move(v); })
            .index("syncInfoIndex_rsk", "resourceKey");
        return t;
    }();
    return b;
}

std::string KQLocalSyncInfo::description() const {
    std::string d;
    if (localPath_) d += fmt::format("localpath : {}\r\n", *localPath_);
    if (serverPath_) d += fmt::format("serverpath : {}\r\n", *serverPath_);
    d += fmt::format("syncno : {}\r\n", syncNo_);
    d += fmt::format("syncType : {}\r\n", syncInfoType_);
    if (lastTime_ != 0) d += "time : " + platform::Date(lastTime_).format("yyyy-MM-dd HH:mm:ss Z", "UTC");
    return d;
}
