#include "app/store/KQFileInformationDB.h"

#include <fmt/format.h>

#include "app/core/KQEnumConverter.h"
#include "app/logging/KQLog.h"
#include "app/store/KQAccessDBSource.h"
#include "platform/text/Normalization.h"

namespace {
KQText decomposed(const KQText& v) { return v ? KQText(platform::Normalization::nfd(*v)) : std::nullopt; }
}  // namespace

const std::string& KQFileInformationDB::tableName() {
    static const std::string name = "tb_file_info";
    return name;
}

const std::string& KQFileInformationDB::tableNewName() {
    static const std::string name = "tbn_file_info";
    return name;
}

std::string KQFileInformationDB::databaseKey() { return KQAccessDBSource::databaseKey(); }

void KQFileInformationDB::setFileName(const KQText& v) { fileName_ = decomposed(v); }
void KQFileInformationDB::setRelativePath(const KQText& v) { relativePath_ = decomposed(v); }
void KQFileInformationDB::setParentPath(const KQText& v) { parentPath_ = decomposed(v); }

const platform::db::TableBinding<KQFileInformationDB>& KQFileInformationDB::binding() {
    using R = KQFileInformationDB;
    static const auto b = [] {
        platform::db::TableBinding<R> t;
        auto i64 = [&t](const char* name, int64_t R::*field) {
            t.integer(name, [field](const R& r) { return r.*field; }, [field](R& r, int64_t v) { r.*field = v; });
        };
        auto txt = [&t](const char* name, KQText R::*field) {
            t.text(name, [field](const R& r) { return r.*field; }, [field](R& r, KQText v) { r.*field = std::move(v); });
        };
        t.primaryKey("id", [](const R& r) { return int64_t(r.ID_); }, [](R& r, int64_t v) { r.ID_ = int32_t(v); });
        txt("fileName", &R::fileName_);
        txt("fileTime", &R::fileTime_);
        txt("relativePath", &R::relativePath_);
        txt("parentPath", &R::parentPath_);
        txt("resourceKey", &R::resourceKey_);
        i64("systemFileNumber", &R::systemFileNumber_);
        i64("fileSize", &R::fileSize_);
        i64("isFolder", &R::isFolder_);
        i64("isLocked", &R::isLocked_);
        i64("storeState", &R::storeState_);
        i64("syncInfoType", &R::syncInfoType_);
        i64("virusType", &R::virusType_);
        i64("uploadCount", &R::uploadCount_);
        t.index("fileInfoIndex_rsk", "resourceKey").index("fileInfoIndex_rlp", "relativePath");
        return t;
    }();
    return b;
}

void KQFileInformationDB::setValue(const platform::db::SqlValue& value, const std::string& key) {
    if (key == "ID") {
        binding().columns()[0].set(*this, value);
        return;
    }
    for (const auto& col : binding().columns()) {
        if (col.name == key && !col.primaryKey) {
            col.set(*this, value);
            // Paths go through their setters so they keep form D.
            if (key == "fileName") setFileName(fileName_);
            else if (key == "relativePath") setRelativePath(relativePath_);
            else if (key == "parentPath") setParentPath(parentPath_);
            return;
        }
    }
    KQLOG_LOCAL(kKQLogCategoryTreeNode, "UndefinedKey {} for fileInfo {}", key, description());
}

std::optional<platform::db::SqlValue> KQFileInformationDB::valueForKey(const std::string& key) const {
    for (const auto& col : binding().columns())
        if (col.name == key || (col.primaryKey && key == "ID")) return col.get(*this);
    return std::nullopt;
}

std::string KQFileInformationDB::description() const {
    return fmt::format("\nrelativePath: {}, date: {}, size: {}, storeState: {}, resourceKey: {}",
                       relativePath_.value_or("(null)"), fileTime_.value_or("(null)"), fileSize_,
                       KQEnumConverter::stringFromStoreState(storeState_), resourceKey_.value_or("(null)"));
}

std::string KQFileInformationDB::description(const std::vector<KQFileInformationDB>& rows) {
    std::string d = "(";
    for (size_t i = 0; i < rows.size(); ++i) d += (i ? "," : "") + rows[i].description();
    return d + "\n)";
}
