/*
 * Ties a synced pair to its table columns and prints it for the log. Both paths are converted to
 * Unicode form D when set. The sync number column is written from the record's id, which keeps the
 * two equal in the table.
 */
#include "app/store/KQLocalSyncInfo.h"

#include <fmt/format.h>

#include "app/store/KQAccessDBSource.h"
#include "platform/foundation/Date.h"
#include "platform/text/Normalization.h"

namespace {
OptionalText decomposed(const OptionalText& v) { return v ? OptionalText(platform::Normalization::nfd(*v)) : std::nullopt; }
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

void KQLocalSyncInfo::setLocalPath(const OptionalText& v) { localPath_ = decomposed(v); }
void KQLocalSyncInfo::setServerPath(const OptionalText& v) { serverPath_ = decomposed(v); }

// Built once and shared. A pair with id 7 and a stored sync number of 3 is written with 7 in both
// columns; on reading, the column goes into syncNo_, while syncNo() still answers with the id.
const platform::db::TableBinding<KQLocalSyncInfo>& KQLocalSyncInfo::binding() {
    using R = KQLocalSyncInfo;
    static const auto b = [] {
        platform::db::TableBinding<R> t;
        t.primaryKey("id", &R::ID_)
            // A row written from a record carries the record's id as its number.
            .integer("syncNo", [](const R& r) { return int64_t(r.ID_); }, [](R& r, int64_t v) { r.syncNo_ = int32_t(v); })
            .integer("isDir", &R::isDir_)
            .text("localPath", &R::localPath_)
            .text("serverPath", &R::serverPath_)
            .text("resourceKey", &R::resourceKey_)
            .integer("syncInfoType", &R::syncInfoType_)
            .real("lastTime", &R::lastTime_)
            .text("topic", &R::topic_)
            .text("sharedFolderId", &R::sharedFolderId_)
            .index("syncInfoIndex_rsk", "resourceKey");
        return t;
    }();
    return b;
}

// Lines for missing paths are left out, as is the time when it is 0. The time is printed in UTC
// and is the only line without a closing line break.
std::string KQLocalSyncInfo::description() const {
    std::string d;
    if (localPath_) d += fmt::format("localpath : {}\r\n", *localPath_);
    if (serverPath_) d += fmt::format("serverpath : {}\r\n", *serverPath_);
    // Reads the field directly, because syncNo(), which first aligns it with the id, is not const
    // and cannot be called here.
    d += fmt::format("syncno : {}\r\n", syncNo_);
    d += fmt::format("syncType : {}\r\n", syncInfoType_);
    if (lastTime_ != 0) d += "time : " + platform::Date(lastTime_).format("yyyy-MM-dd HH:mm:ss Z", "UTC");
    return d;
}
