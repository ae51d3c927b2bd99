#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::db {

// One column value: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

enum class ColumnType { Integer, Real, Text };

// Takes the parameters of one statement in order, bound without building values first.
class ParameterSink {
public:
    virtual ~ParameterSink() = default;
    virtual void integer(int64_t value) = 0;
    virtual void real(double value) = 0;
    // The text must stay alive until the statement has run.
    virtual void text(std::string_view value) = 0;
    virtual void null() = 0;
    // Binds a copy; for values that do not outlive the call.
    virtual void value(const SqlValue& value) = 0;
};

// A WHERE clause with its bound arguments. Values never enter the SQL text.
struct Condition {
    std::string sql;
    std::vector<SqlValue> args;

    static Condition eq(const std::string& column, SqlValue value);
    static Condition ne(const std::string& column, SqlValue value);
    static Condition isNull(const std::string& column);
    // column LIKE pattern ESCAPE '\'; build patterns with escapeLike().
    static Condition like(const std::string& column, const std::string& pattern);
    // Rows whose column starts with the literal prefix, compared byte for byte (case too).
    static Condition hasPrefix(const std::string& column, const std::string& prefix);
    static Condition orOf(const Condition& a, const Condition& b);
    static Condition andOf(const Condition& a, const Condition& b);
};

// Escapes %, _ and \ so a text matches itself literally in LIKE ... ESCAPE '\'.
std::string escapeLike(const std::string& text);

// Column and table names are identifiers of our own schema; this quotes one for SQL.
std::string quoteIdentifier(const std::string& name);

}  // namespace platform::db
