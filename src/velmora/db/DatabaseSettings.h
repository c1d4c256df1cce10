#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace velmora {

enum class Dialect { SQLITE, POSTGRESQL };

const char* dialectName(Dialect dialect) noexcept;  // "sqlite" or "postgresql"

// Where the ledger lives. `url` empty means the embedded default "./data/velmora.db".
// Accepted forms: "sqlite:PATH", "jdbc:sqlite:PATH", "postgresql://[user[:password]@]host[:port]/db[?k=v&...]",
// "postgres://...", "jdbc:postgresql://host[:port]/db[?user=..&password=..]".
struct DatabaseSettings {
    std::string url;
    std::optional<std::string> username;  // DB_USERNAME
    std::optional<std::string> password;  // DB_PASSWORD

    static constexpr const char* kDefaultSqlitePath = "./data/velmora.db";
    static constexpr const char* kDefaultUsername = "sa";

    // From DB_URL, DB_USERNAME and DB_PASSWORD.
    static DatabaseSettings fromEnvironment();
};

struct PoolOptions {
    std::size_t maxConnections = 20;
    std::chrono::milliseconds connectionTimeout{30'000};
    std::chrono::milliseconds idleTimeout{600'000};
    std::chrono::milliseconds maxLifetime{1'800'000};
};

// A parsed location. For PostgreSQL the libpq connection string carries the credentials; `redacted` never does.
struct DatabaseLocation {
    Dialect dialect = Dialect::SQLITE;
    std::string sqlitePath;             // SQLite only
    std::string postgresConnectString;  // PostgreSQL only: libpq "key='value' ..." form
    std::string redacted;               // for logs and errors: no user, no password

    // Throws DatabaseException (without echoing credentials) when the URL is not understood.
    static DatabaseLocation parse(const DatabaseSettings& settings);
};

}  // namespace velmora
