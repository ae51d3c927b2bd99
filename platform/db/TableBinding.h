/*
 * Builds, through chained calls, a list of columns whose callbacks move values between a record
 * and a table row. Database's templates take the column names from this list for their SQL, write
 * through bind and read through set. Call order matters: the nth column added is the nth one
 * selected, and getObjects() hands row value n to the setter at the same position. The field
 * overloads wrap the getter and setter overloads, so the conversion rules live in one place.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/SqlValue.h"

namespace platform::db {

// How a row record maps onto a table: columns in order, the "id" primary key with
// auto-increment, and indexes named table name + suffix.
template <typename T>
class TableBinding {
public:
    // One column with its conversions in both directions. bind must hand exactly one parameter to
    // the sink, null included, because the INSERT text holds one "?" per written column and a
    // skipped one would shift the values after it.
    struct Column {
        std::string name;
        ColumnType type;
        std::function<SqlValue(const T&)> get;
        std::function<void(T&, const SqlValue&)> set;
        bool primaryKey = false;
        // Binds the record's value; columns on fields bind the field itself.
        std::function<void(const T&, ParameterSink&)> bind;
    };
    struct Index {
        std::string suffix;
        std::string column;
    };

    // The auto-increment primary key, always the first column.
    TableBinding& primaryKey(const std::string& name, std::function<int64_t(const T&)> get,
                             std::function<void(T&, int64_t)> set) {
        columns_.push_back({name, ColumnType::Integer, [get](const T& r) { return SqlValue(get(r)); },
                            [set](T& r, const SqlValue& v) {
                                // A value that is not an integer leaves the record's id untouched,
                                // whereas integer() falls back to 0.
                                if (auto* i = std::get_if<int64_t>(&v)) set(r, *i);
                            },
                            true, [get](const T& r, ParameterSink& s) { s.integer(get(r)); }});
        return *this;
    }

    TableBinding& integer(const std::string& name, std::function<int64_t(const T&)> get,
                          std::function<void(T&, int64_t)> set) {
        columns_.push_back({name, ColumnType::Integer, [get](const T& r) { return SqlValue(get(r)); },
                            [set](T& r, const SqlValue& v) {
                                // SQLite column types are affinities, so an INTEGER column can
                                // still return a real. Such a value is cut toward zero, 2.9
                                // becoming 2; NULL and text read as 0.
                                if (auto* i = std::get_if<int64_t>(&v)) set(r, *i);
                                else if (auto* d = std::get_if<double>(&v)) set(r, static_cast<int64_t>(*d));
                                else set(r, 0);
                            },
                            false, [get](const T& r, ParameterSink& s) { s.integer(get(r)); }});
        return *this;
    }

    TableBinding& real(const std::string& name, std::function<double(const T&)> get,
                       std::function<void(T&, double)> set) {
        columns_.push_back({name, ColumnType::Real, [get](const T& r) { return SqlValue(get(r)); },
                            [set](T& r, const SqlValue& v) {
                                // An integer result is widened, 3 becoming 3.0; NULL and text read
                                // as 0.
                                if (auto* d = std::get_if<double>(&v)) set(r, *d);
                                else if (auto* i = std::get_if<int64_t>(&v)) set(r, static_cast<double>(*i));
                                else set(r, 0);
                            },
                            false, [get](const T& r, ParameterSink& s) { s.real(get(r)); }});
        return *this;
    }

    // A text column; none is stored as NULL and NULL reads back as none.
    TableBinding& text(const std::string& name, std::function<std::optional<std::string>(const T&)> get,
                       std::function<void(T&, std::optional<std::string>)> set) {
        columns_.push_back({name, ColumnType::Text,
                            [get](const T& r) {
                                auto v = get(r);
                                return v ? SqlValue(*v) : SqlValue();
                            },
                            [set](T& r, const SqlValue& v) {
                                if (auto* s = std::get_if<std::string>(&v)) set(r, *s);
                                else set(r, std::nullopt);
                            },
                            false,
                            [get](const T& r, ParameterSink& s) {
                                // The getter returns a temporary that dies with this lambda, so it
                                // goes through value(), which binds a copy; text() would leave the
                                // statement pointing at freed memory.
                                auto v = get(r);
                                if (v) s.value(SqlValue(std::move(*v)));
                                else s.null();
                            }});
        return *this;
    }

    // Columns bound straight to a record's fields. 32-bit fields are stored as INTEGER too.
    TableBinding& primaryKey(const std::string& name, int32_t T::*field) {
        return primaryKey(name, [field](const T& r) { return int64_t(r.*field); },
                          [field](T& r, int64_t v) { r.*field = static_cast<int32_t>(v); });
    }
    TableBinding& integer(const std::string& name, int64_t T::*field) {
        return integer(name, [field](const T& r) { return r.*field; }, [field](T& r, int64_t v) { r.*field = v; });
    }
    TableBinding& integer(const std::string& name, int32_t T::*field) {
        return integer(name, [field](const T& r) { return int64_t(r.*field); },
                       [field](T& r, int64_t v) { r.*field = static_cast<int32_t>(v); });
    }
    TableBinding& real(const std::string& name, double T::*field) {
        return real(name, [field](const T& r) { return r.*field; }, [field](T& r, double v) { r.*field = v; });
    }
    TableBinding& text(const std::string& name, std::optional<std::string> T::*field) {
        // Adds the column through the general overload, then replaces the bind of the entry just
        // pushed, so this call must come first for back() to be the right column.
        text(name, [field](const T& r) { return r.*field; },
             [field](T& r, std::optional<std::string> v) { r.*field = std::move(v); });
        columns_.back().bind = [field](const T& r, ParameterSink& s) {
            const auto& v = r.*field;
            // Binds a view of the record's own string without copying it, so the record must stay
            // alive and unchanged until its statement has run.
            if (v) s.text(*v);
            else s.null();
        };
        return *this;
    }

    // createTable() joins table name and suffix: table "items" with suffix "_name" gives the index
    // "items_name". Suffixes within one binding must differ, since a repeated name is passed over
    // by IF NOT EXISTS.
    TableBinding& index(const std::string& suffix, const std::string& column) {
        indexes_.push_back({suffix, column});
        return *this;
    }

    // Refers to the live list, which the builder calls can reallocate; add every column before a
    // database operation starts to walk it.
    const std::vector<Column>& columns() const { return columns_; }
    const std::vector<Index>& indexes() const { return indexes_; }

private:
    std::vector<Column> columns_;
    std::vector<Index> indexes_;
};

}  // namespace platform::db
