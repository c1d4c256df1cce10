/*
 * Runs WriteAccessCheck against small copies of a node's working directory in which one file or
 * folder has lost its write permission, and checks that the refusal names that path. layout()
 * builds a writable home, a case changes it, and refusal() runs the check and turns its exception
 * into an optional message. Permission bits do not bind root, so under root the check runs in a
 * forked child with dropped privileges, and the files are handed to that user first. The second
 * test covers only how the data directory is derived from the database location.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "velmora/config/WriteAccessCheck.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Root writes through permission bits, so as root the check runs in a child that has become nobody.
constexpr uid_t kNobody = 65534;

class WriteAccessCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-writecheck-XXXXXX").string();
        // mkdtemp replaces the six X characters in the buffer itself, so pattern holds the real
        // name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // mkdtemp grants access to the owner alone. The execute bit for others lets the
        // unprivileged child pass through to the homes inside.
        fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner bits back before deleting, since entries of a read-only folder cannot be
        // removed. This also covers a case that an assertion ended early.
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(dir_, ec);
    }

    // A node's working directory: config.json and data/velmora.db, owned by whoever runs the check.
    fs::path layout(const std::string& name) const {
        const fs::path home = dir_ / name;
        fs::create_directories(home / "data");
        std::ofstream(home / "data" / "velmora.db") << "db";
        std::ofstream(home / "config.json") << "{}";
        // Runs after all four exist. The folders change owner too, because the check also asks
        // whether they can be written.
        for (const fs::path& p : {home, home / "data", home / "data" / "velmora.db", home / "config.json"}) own(p);
        return home;
    }
    static void own(const fs::path& p) {
        // Only root may give files away. For other users the creator is already the one who runs
        // the check.
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
        }
    }

    // The check's refusal, or nullopt when it passes; unprivileged whatever the test runs as.
    static std::optional<std::string> refusal(const std::function<void()>& check) {
        // An ordinary user is bound by the permission bits, so the check can run in this process.
        if (::geteuid() != 0) {
            try {
                check();
                return std::nullopt;
            } catch (const WriteAccessException& e) {
                return std::string(e.what());
            }
        }
        // The child's memory is separate from the parent's, so the message comes back through a
        // pipe and the outcome as the exit code.
        std::array<int, 2> pipe{};
        if (::pipe(pipe.data()) != 0) return "pipe failed";
        const pid_t pid = ::fork();
        if (pid == 0) {
            (void)::close(pipe[0]);
            // Exit codes: 0 when the check passes, 1 when it refuses with a message, 2 when the
            // privileges could not be dropped or something else was thrown.
            int code = 0;
            std::string message;
            // The user id must change last: without root's rights the groups and the group id
            // could no longer be changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                code = 2;
            } else {
                try {
                    check();
                } catch (const WriteAccessException& e) {
                    message = e.what();
                    code = 1;
                } catch (...) {
                    code = 2;
                }
            }
            (void)!::write(pipe[1], message.data(), message.size());
            ::_exit(code);
        }
        (void)::close(pipe[1]);
        std::string message;
        char buffer[512];
        // Reading ends when no write end is open, which is why the parent closed its own copy.
        // Draining the pipe before waiting also keeps the child from blocking on a full one.
        ssize_t n = 0;
        while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(n));
        (void)::close(pipe[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code and counts as -1.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 0) return std::nullopt;
        // The fallback text matches none of the expected message starts, so such a failure cannot
        // pass for a refusal.
        return code == 1 ? message : "the check failed otherwise (exit " + std::to_string(code) + ")";
    }

    fs::path dir_;
};

TEST_F(WriteAccessCheckTest, AnythingTheNodeCannotWriteStopsTheStartByName) {
    const auto readOnly = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read); };
    // Read and execute still allow listing and entering the folder, but no file can be created in
    // it.
    const auto readOnlyFolder = [](const fs::path& p) {
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
    };
    const struct {
        std::string name;
        std::function<void(const fs::path&)> arrange;
        std::optional<std::pair<std::string, std::string>> refused;  // the message's start and the path it names
    } cases[] = {
        {"all-writable", [](const fs::path&) {}, std::nullopt},
        {"no-database-yet", [](const fs::path& h) { fs::remove(h / "data" / "velmora.db"); }, std::nullopt},
        {"no-config-yet", [](const fs::path& h) { fs::remove(h / "config.json"); }, std::nullopt},
        {"read-only-database", [&](const fs::path& h) { readOnly(h / "data" / "velmora.db"); },
         std::pair{"The database file", "data/velmora.db"}},
        {"read-only-wal",
         [&](const fs::path& h) {
             // The database file stays writable here, so the refusal can come only from the
             // write-ahead log beside it.
             std::ofstream(h / "data" / "velmora.db-wal") << "";
             own(h / "data" / "velmora.db-wal");
             readOnly(h / "data" / "velmora.db-wal");
         },
         std::pair{"The database file", "data/velmora.db-wal"}},
        {"read-only-data-directory", [&](const fs::path& h) { readOnlyFolder(h / "data"); },
         std::pair{"The data directory", "data"}},
        {"read-only-config", [&](const fs::path& h) { readOnly(h / "config.json"); },
         std::pair{"The node configuration file", "config.json"}},
        {"read-only-config-folder", [&](const fs::path& h) { readOnlyFolder(h); },
         std::pair{"The folder of the node configuration file", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = layout(c.name);
        c.arrange(home);
        DatabaseLocation location;
        location.sqlitePath = (home / "data" / "velmora.db").string();
        // The dialect is left at its default, under which the SQLite path is the one checked.
        const auto message = refusal([&] { WriteAccessCheck::beforeOpen(location, home / "config.json"); });
        ASSERT_EQ(message.has_value(), c.refused.has_value()) << message.value_or("passed");
        if (message) {
            // An empty second part stands for the home itself. Joining an empty path would add a
            // trailing slash and spoil the comparison.
            const fs::path named = c.refused->second.empty() ? home : home / c.refused->second;
            // For the read-only database this gives "The database file", the full path to
            // data/velmora.db and "cannot be written". The ending matters: without it, a message
            // about velmora.db-wal would match as well.
            const std::string expected = c.refused->first + " " + named.string() + " cannot be written";
            // rfind from position 0 tests only the start, so the message may go on after this
            // text.
            EXPECT_EQ(message->rfind(expected, 0), 0u) << *message;
        }
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(home / "data", fs::perms::owner_all, fs::perm_options::add);
        // The listing is not recursive, so both folders are visited. A leftover probe file would
        // show that the check does not tidy up after itself.
        for (const fs::path& folder : {home, home / "data"}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                EXPECT_NE(entry.path().filename().string().rfind(".velmora-write-check-", 0), 0u) << "probe left";
            }
        }
    }
}

TEST_F(WriteAccessCheckTest, TheDataDirectoryIsTheFolderOfTheSqliteFile) {
    DatabaseLocation location;
    location.sqlitePath = "velmora.db";
    // A bare file name has no parent path, and the answer is "." instead of an empty path.
    EXPECT_EQ(WriteAccessCheck::dataDirectory(location), fs::path("."));
    location.sqlitePath = "./data/velmora.db";
    EXPECT_EQ(WriteAccessCheck::dataDirectory(location), fs::path("./data"));
    location.dialect = Dialect::POSTGRESQL;
    // The SQLite path is still set, so it is the dialect that decides: PostgreSQL has no data
    // directory to check here.
    EXPECT_EQ(WriteAccessCheck::dataDirectory(location), std::nullopt);
}

}  // namespace
}  // namespace velmora
