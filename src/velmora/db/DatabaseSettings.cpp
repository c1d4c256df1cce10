/*
 * Turns the database URL and optional credentials into a DatabaseLocation that names either an
 * SQLite file or a libpq connection string. fromEnvironment reads the raw settings without
 * checking them; parse then picks the dialect by URL prefix and throws DatabaseException for what
 * it does not accept. A PostgreSQL URL goes on to parsePostgres, which cuts it apart from the
 * outside in, decodes the pieces and quotes them again for libpq. No state is kept between calls.
 */
#include "velmora/db/DatabaseSettings.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "velmora/db/DatabaseException.h"
#include "velmora/util/ByteUtils.h"

namespace velmora {

namespace {

// With position 0, rfind tests just the start of the string instead of searching all of it.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Keeps unset (nullopt) apart from set but empty, a difference that matters for the password.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string percentDecode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the input, so a cut-off or non-hex escape stays as written:
        // "%41" gives "A", while "%4" and "%zz" come out unchanged.
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = ByteUtils::hexDigitValue(in[i + 1]);
            const int lo = ByteUtils::hexDigitValue(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// libpq connection-string value: always single-quoted, with \ and ' escaped.
std::string pqQuote(std::string_view value) {
    // The quotes let an empty value or one with spaces stay a single value: a'b becomes 'a\'b'.
    std::string out = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Keys go into the connection string unquoted, so a space or "=" in one would change how libpq
// splits it.
bool validKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

DatabaseLocation parsePostgres(std::string rest, const DatabaseSettings& settings) {
    // rest: [user[:password]@]host[:port][/db][?query]
    std::string query;
    // The query goes first, so that "/", "@" or ":" in a parameter value cannot be taken for a
    // separator of the address.
    if (auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    std::string dbName;
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        dbName = percentDecode(rest.substr(slash + 1));
        rest.resize(slash);
    }
    std::optional<std::string> urlUser;
    std::optional<std::string> urlPassword;
    // The last "@" ends the credentials and the first ":" inside them ends the user:
    // "u:a:b@h:5433" gives user u, password a:b and the rest h:5433. Splitting happens before
    // decoding, so an encoded %3A in the user name does not split it.
    if (auto at = rest.rfind('@'); at != std::string::npos) {
        std::string userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (auto colon = userInfo.find(':'); colon != std::string::npos) {
            urlPassword = percentDecode(userInfo.substr(colon + 1));
            userInfo.resize(colon);
        }
        urlUser = percentDecode(userInfo);
    }
    std::string host = rest;
    std::string port;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:5433" gives host
    // ::1 and port 5433.
    if (!host.empty() && host.front() == '[') {  // [v6]:port
        auto close = host.find(']');
        if (close == std::string::npos) throw DatabaseException("invalid PostgreSQL address in DB_URL");
        if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    // An empty port passes and is left out of the connection string below, so "h:" means the same
    // as "h".
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) throw DatabaseException("invalid PostgreSQL port in DB_URL");
    if (host.empty()) host = "localhost";

    std::vector<std::pair<std::string, std::string>> extra;
    std::size_t pos = 0;
    while (pos < query.size()) {
        auto amp = query.find('&', pos);
        std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        pos = amp == std::string::npos ? query.size() : amp + 1;
        if (pair.empty()) continue;
        // Without "=", substr takes the whole pair as the key and the value is empty. The key is
        // not decoded, so one holding "%" fails validKey.
        auto eq = pair.find('=');
        std::string key = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        if (!validKey(key)) throw DatabaseException("invalid parameter in DB_URL");
        // These replace the credentials found before "@", and a repeated one takes its last value.
        if (key == "user")
            urlUser = value;
        else if (key == "password")
            urlPassword = value;
        else
            extra.emplace_back(key, value);
    }

    // Explicit settings win over what the URL carries.
    std::string user = settings.username && !settings.username->empty() ? *settings.username
                       : urlUser                                        ? *urlUser
                                                                        : DatabaseSettings::kDefaultUsername;
    // Unlike the username, an explicit password wins even when empty; the connection string then
    // carries none, whatever the URL held.
    std::optional<std::string> password = settings.password ? settings.password : urlPassword;

    DatabaseLocation loc;
    loc.dialect = Dialect::POSTGRESQL;
    std::string cs = "host=" + pqQuote(host);
    if (!port.empty()) cs += " port=" + pqQuote(port);
    if (!dbName.empty()) cs += " dbname=" + pqQuote(dbName);
    cs += " user=" + pqQuote(user);
    if (password && !password->empty()) cs += " password=" + pqQuote(*password);
    for (const auto& [k, v] : extra) cs += " " + k + "=" + pqQuote(v);
    loc.postgresConnectString = cs;
    loc.redacted = "postgresql://" + host + (port.empty() ? "" : ":" + port) + "/" + dbName;
    return loc;
}

}  // namespace

const char* dialectName(Dialect dialect) noexcept { return dialect == Dialect::SQLITE ? "sqlite" : "postgresql"; }

DatabaseSettings DatabaseSettings::fromEnvironment() {
    DatabaseSettings s;
    // An unset DB_URL becomes an empty one, which parse takes as the default SQLite file.
    s.url = env("DB_URL").value_or("");
    s.username = env("DB_USERNAME");
    s.password = env("DB_PASSWORD");
    return s;
}

DatabaseLocation DatabaseLocation::parse(const DatabaseSettings& settings) {
    const std::string& url = settings.url;
    if (url.empty()) {
        // The dialect keeps its default, SQLITE; username and password play no part for a file.
        DatabaseLocation loc;
        loc.sqlitePath = DatabaseSettings::kDefaultSqlitePath;
        loc.redacted = "sqlite:" + loc.sqlitePath;
        return loc;
    }
    for (std::string_view prefix : {"jdbc:postgresql://", "postgresql://", "postgres://"}) {
        if (startsWith(url, prefix)) return parsePostgres(url.substr(prefix.size()), settings);
    }
    for (std::string_view prefix : {"jdbc:sqlite:", "sqlite:"}) {
        if (startsWith(url, prefix)) {
            DatabaseLocation loc;
            loc.sqlitePath = url.substr(prefix.size());
            if (startsWith(loc.sqlitePath, "//")) loc.sqlitePath = loc.sqlitePath.substr(2);
            if (loc.sqlitePath.empty()) throw DatabaseException("DB_URL names no SQLite file");
            loc.redacted = "sqlite:" + loc.sqlitePath;
            return loc;
        }
    }
    // Never echo the URL: it may carry credentials.
    throw DatabaseException("DB_URL is neither a PostgreSQL nor an SQLite location");
}

}  // namespace velmora
