#pragma once

#include <string>

namespace platform::db {

// Asked by a Database it was given to before each statement runs (each row of a batched insert
// is one run): 0 lets it run, any other SQLite result code fails it with that code before it
// runs, and the failure is reported like any other.
class StatementGate {
public:
    virtual ~StatementGate() = default;
    virtual int admit(const std::string& sql) = 0;
};

}  // namespace platform::db
