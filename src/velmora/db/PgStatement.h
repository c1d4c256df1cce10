#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace soci {
class session;
class row;
}  // namespace soci

namespace velmora::pg {

// One statement run on a PostgreSQL session through libpq itself, so that the control statements around it go in
// the same round trip: the pending BEGIN of the thread's transaction on that session, the statement's own
// preparation on first use, and the transaction's COMMIT when it ends with this statement. Parameters go as text
// (a missing value is NULL); result columns come as the database driver types them, so that rows read the same.
struct Statement {
    const std::string* text = nullptr;  // with $1..$n placeholders
    std::vector<const char*> values;    // nullptr for NULL; kept alive by the caller
    const std::string* name = nullptr;  // the kept prepared statement, or nullptr to run it unnamed
    bool prepare = false;               // prepare `name` first
};

// Runs the statement; `onRow` gets each result row in order. Returns the number of rows changed. Throws
// DatabaseException with the server's message on failure; a statement prepared by this call stays prepared
// (preparation is not undone by the transaction's rollback) only when the preparation itself succeeded, which
// `prepared` reports.
long long run(soci::session& s, const Statement& statement, const std::function<void(const soci::row&)>& onRow,
              bool& prepared);

// Drops a kept statement on the server; failures are ignored (the session may be closing or broken).
void deallocate(soci::session& s, const std::string& name) noexcept;

// A new name for a kept statement, unique in the process.
std::string newStatementName();

// ":p1".. placeholders written as "$1".. (outside quoted text), the form the server's protocol takes.
std::string numberedPlaceholders(const std::string& text);

// Runs `sql` outside any pipeline and waits for it; throws DatabaseException on failure.
void execute(soci::session& s, const char* sql);

}  // namespace velmora::pg
