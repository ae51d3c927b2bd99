#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/db/SqlValue.h"

// Conditions the store builds on paths and keys: a path matches unchanged or in form D, and a
// folder's contents are the literal prefix "<folder>/".
class DBQuery {
public:
    static bool isEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }
    static platform::db::SqlValue value(const std::optional<std::string>& text);
    static platform::db::Condition pathEquals(const std::string& column, const std::optional<std::string>& path);
    static platform::db::Condition pathUnder(const std::string& column, const std::string& folder);
    static platform::db::Condition pathOrUnder(const std::string& column, const std::string& folder);

    // A query result without rows is none.
    template <typename T>
    static std::optional<std::vector<T>> noneIfEmpty(std::optional<std::vector<T>> rows) {
        if (!rows || rows->empty()) return std::nullopt;
        return rows;
    }
    template <typename T>
    static std::optional<T> first(const std::optional<std::vector<T>>& rows) {
        if (!rows || rows->empty()) return std::nullopt;
        return rows->front();
    }
};
