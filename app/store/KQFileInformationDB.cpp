/*
 * Ties the stored state of a synced item to its table columns and gives access to the fields by
 * name. setValue and valueForKey both walk the columns of binding(), so a column added there is
 * reachable by name without further code. Names and paths are converted to Unicode form D in their
 * setters, which the binding itself bypasses.
 */
#include "app/store/KQFileInformationDB.h"

#include <fmt/format.h>

#include "app/core/KQEnumConverter.h"
#include "app/log/KQLog.h"
#include "app/store/KQAccessDBSource.h"
#include "platform/text/Normalization.h"

namespace {
OptionalText decomposed(const OptionalText& v) { return v ? OptionalText(platform::Normalization::nfd(*v)) : std::nullopt; }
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

void KQFileInformationDB::setFileName(const OptionalText& v) { fileName_ = decomposed(v); }
void KQFileInformationDB::setRelativePath(const OptionalText& v) { relativePath_ = decomposed(v); }
void KQFileInformationDB::setParentPath(const OptionalText& v) { parentPath_ = decomposed(v); }

// Built once and shared. The primary key has to stay the first column, because setValue reaches it
// as columns()[0].
const platform::db::TableBinding<KQFileInformationDB>& KQFileInformationDB::binding() {
    using R = KQFileInformationDB;
    static const auto b = [] {
        platform::db::TableBinding<R> t;
        t.primaryKey("id", &R::ID_)
            .text("fileName", &R::fileName_)
            .text("fileTime", &R::fileTime_)
            .text("relativePath", &R::relativePath_)
            .text("parentPath", &R::parentPath_)
            .text("resourceKey", &R::resourceKey_)
            .integer("systemFileNumber", &R::systemFileNumber_)
            .integer("fileSize", &R::fileSize_)
            .integer("isFolder", &R::isFolder_)
            .integer("isLocked", &R::isLocked_)
            .integer("storeState", &R::storeState_)
            .integer("syncInfoType", &R::syncInfoType_)
            .integer("virusType", &R::virusType_)
            .integer("uploadCount", &R::uploadCount_)
            .index("fileInfoIndex_rsk", "resourceKey")
            .index("fileInfoIndex_rlp", "relativePath");
        return t;
    }();
    return b;
}

void KQFileInformationDB::setValue(const platform::db::SqlValue& value, const std::string& key) {
    // The id answers to "ID" here, although its column is called id; the key "id" is passed over
    // by the loop below and ends in the log line.
    if (key == "ID") {
        binding().columns()[0].set(*this, value);
        return;
    }
    for (const auto& col : binding().columns()) {
        if (col.name == key && !col.primaryKey) {
            // This writes the raw field. The setter calls that follow read the same field back and
            // store its form D; that works in place because the converted text is a new value
            // before it is assigned.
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

// Takes both "id" and "ID" for the primary key, where setValue takes only "ID". An unknown key
// gives none and, unlike in setValue, is not logged.
std::optional<platform::db::SqlValue> KQFileInformationDB::valueForKey(const std::string& key) const {
    for (const auto& col : binding().columns())
        if (col.name == key || (col.primaryKey && key == "ID")) return col.get(*this);
    return std::nullopt;
}

// Starts with a line break so that each row of a list begins on its own line; missing texts print
// as (null).
std::string KQFileInformationDB::description() const {
    return fmt::format("\nrelativePath: {}, date: {}, size: {}, storeState: {}, resourceKey: {}",
                       relativePath_.value_or("(null)"), fileTime_.value_or("(null)"), fileSize_,
                       KQEnumConverter::stringFromStoreState(storeState_), resourceKey_.value_or("(null)"));
}

// No rows give "(" and ")" on two lines. With two rows a comma follows the first row's text, and
// the second starts on a new line through its own leading break.
std::string KQFileInformationDB::description(const std::vector<KQFileInformationDB>& rows) {
    std::string d = "(";
    for (size_t i = 0; i < rows.size(); ++i) d += (i ? "," : "") + rows[i].description();
    return d + "\n)";
}
