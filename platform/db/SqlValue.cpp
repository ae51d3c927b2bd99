#include "platform/db/SqlValue.h"

namespace platform::db {

std::string quoteIdentifier(const std::string& name) {
    // Grave accents, not double quotes: SQLite reads a double-quoted name that matches no
    // column as a text literal, so a missing column would read back as its own name.
    std::string out = "`";
    for (char c : name) {
        if (c == '`') out += "``";
        else out += c;
    }
    return out + "`";
}

std::string escapeLike(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

Condition Condition::eq(const std::string& column, SqlValue value) {
    if (std::holds_alternative<std::monostate>(value)) return isNull(column);
    return {quoteIdentifier(column) + " = ?", {std::move(value)}};
}

Condition Condition::ne(const std::string& column, SqlValue value) {
    if (std::holds_alternative<std::monostate>(value)) return {quoteIdentifier(column) + " IS NOT NULL", {}};
    return {quoteIdentifier(column) + " != ?", {std::move(value)}};
}

Condition Condition::isNull(const std::string& column) { return {quoteIdentifier(column) + " IS NULL", {}}; }

Condition Condition::like(const std::string& column, const std::string& pattern) {
    return {quoteIdentifier(column) + " LIKE ? ESCAPE '\\'", {pattern}};
}

Condition Condition::hasPrefix(const std::string& column, const std::string& prefix) {
    // instr compares bytes exactly (LIKE would ignore ASCII case); an empty prefix matches
    // every non-null value.
    if (prefix.empty()) return {quoteIdentifier(column) + " IS NOT NULL", {}};
    return {"instr(" + quoteIdentifier(column) + ", ?) = 1", {prefix}};
}

Condition Condition::orOf(const Condition& a, const Condition& b) {
    Condition c{"(" + a.sql + ") OR (" + b.sql + ")", a.args};
    c.args.insert(c.args.end(), b.args.begin(), b.args.end());
    return c;
}

Condition Condition::andOf(const Condition& a, const Condition& b) {
    Condition c{"(" + a.sql + ") AND (" + b.sql + ")", a.args};
    c.args.insert(c.args.end(), b.args.begin(), b.args.end());
    return c;
}

}  // namespace platform::db
