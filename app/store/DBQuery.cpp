/*
 * Turns optional text and paths into SQL values and conditions; pathOrUnder joins the other two
 * path conditions, so one query finds a folder and its contents.
 */
#include "app/store/DBQuery.h"

#include "platform/text/Normalization.h"

using platform::db::Condition;

platform::db::SqlValue DBQuery::value(const std::optional<std::string>& text) {
    if (!text) return platform::db::SqlValue();
    return *text;
}

Condition DBQuery::pathEquals(const std::string& column, const std::optional<std::string>& path) {
    // SQL equality with NULL is never true, so a missing path needs its own test.
    if (!path) return Condition::isNull(column);
    return Condition::orOf(Condition::eq(column, *path), Condition::eq(column, platform::Normalization::nfd(*path)));
}

Condition DBQuery::pathUnder(const std::string& column, const std::string& folder) {
    // The slash keeps siblings out: "/a/doc/" is no prefix of "/a/docs".
    return Condition::orOf(Condition::hasPrefix(column, folder + "/"),
                           Condition::hasPrefix(column, platform::Normalization::nfd(folder) + "/"));
}

Condition DBQuery::pathOrUnder(const std::string& column, const std::string& folder) {
    return Condition::orOf(pathUnder(column, folder), pathEquals(column, folder));
}
