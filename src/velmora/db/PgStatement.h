#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/db/StatementCache.h"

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

// A statement that waits in its transaction and goes in the round trip of the next one run on the session (ahead
// of it), or with the transaction's commit. Only statements kept prepared on the session wait, and control
// statements without parameters.
struct Deferred {
    std::string text;                             // run as it stands when `name` is empty
    std::string name;                             // the kept prepared statement
    std::string key;                              // the session's cache key `kept` goes back under
    std::unique_ptr<StatementCache::Entry> kept;  // held out of the cache until sent, so that nothing drops it
    std::vector<std::string> values;
    std::vector<bool> nulls;
    std::function<void(const soci::row&)> onRow;  // each result row, once sent
    std::function<void()> onDone;                 // after the rows, when the statement succeeded
};
using DeferredQueue = std::vector<Deferred>;

// Runs the statement, with what waits in its transaction ahead of it; `onRow` gets each result row in order.
// Returns the number of rows changed. Throws
// DatabaseException with the server's message on failure; a statement prepared by this call stays prepared
// (preparation is not undone by the transaction's rollback) only when the preparation itself succeeded, which
// `prepared` reports.
long long run(soci::session& s, const Statement& statement, const std::function<void(const soci::row&)>& onRow,
              bool& prepared);

// Sends what waits in the transaction on `s` (its pending BEGIN included), with its COMMIT when `commit`, in one
// round trip; the waiting statements' callbacks run in order. Throws DatabaseException for the first that failed.
// `meanwhile`, when given, runs once everything is sent and before the results are read, so that the caller's
// work overlaps the server's; it must not use the session, and its exception is thrown after the results were
// read (a failure of the statements goes first).
void flush(soci::session& s, bool commit, const std::function<void()>& meanwhile = {});

// Gives the held statements of `queue` back to the session's cache and empties it: nothing of it is sent.
void discard(soci::session& s, DeferredQueue& queue) noexcept;

// Drops a kept statement on the server; failures are ignored (the session may be closing or broken).
void deallocate(soci::session& s, const std::string& name) noexcept;

// A new name for a kept statement, unique in the process.
std::string newStatementName();

// ":p1".. placeholders written as "$1".. (outside quoted text), the form the server's protocol takes.
std::string numberedPlaceholders(const std::string& text);

// Runs `sql` outside any pipeline and waits for it; throws DatabaseException on failure.
void execute(soci::session& s, const char* sql);

}  // namespace velmora::pg
