/*
 * Runs an update checker against a real HTTP server on the loopback interface, a clock moved by
 * hand and a captured log. The fixture points the checker's address at that server; a test then
 * scripts raw answers, calls tick(), check() or apply(), and compares the snapshot from info(),
 * the requests the server kept and the log text. apply() takes the manifest text directly, so
 * parsing and notices are tested without any network. The server thread and the test thread share
 * the scripted answers and the request list under one mutex.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "velmora/component/update/UpdateChecker.h"
#include "velmora/property/UpdateProperties.h"
#include "velmora/util/Clock.h"

namespace velmora {
namespace {

// One day in milliseconds, 24 * 3,600,000 = 86,400,000. Tests that advance the clock by it rely on
// the check interval being a day, since the fixture sets no interval of its own.
constexpr int64_t DAY = 24 * 3'600'000LL;

// A one-request-per-connection HTTP server on 127.0.0.1: answers each path with its scripted raw response
// (status line, headers and body), closes the connection at once for an unscripted path, and keeps the
// requests it read.
class TinyHttpServer {
public:
    // The socket is bound and listening before the thread starts, so a client that connects right
    // after construction waits in the backlog instead of being refused.
    TinyHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so test runs side by side do not collide.
        // getsockname() below reads back the port chosen, and url() builds on it.
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::jthread([this] { serve(); });
    }
    // The order matters: shutdown() makes the blocked accept() fail, which ends serve(); join()
    // then waits for the thread; only after that is the descriptor closed, so the thread cannot
    // call accept() on a number that was already given to another file.
    ~TinyHttpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // May be called while the server runs. A second answer for the same path replaces the first,
    // which lets a test change the outcome between two ticks.
    void answer(const std::string& path, const std::string& raw) {
        std::lock_guard lock(mutex_);
        answers_[path] = raw;
    }
    // Content-Length counts bytes, not characters, so a body in a single-byte charset is also
    // announced correctly.
    static std::string ok(const std::string& body, const std::string& contentType = "application/json") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // Hands out a copy made under the lock, so the caller can read it while the server thread goes
    // on appending.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one client at a time until accept() fails, which is how the destructor ends the loop.
    void serve() {
        while (true) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buf[4096];
            // Headers may arrive in several pieces, so reading goes on until the blank line that
            // ends them. A client that closes early or a read error leaves the loop with what has
            // come so far. A request body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            // The path lies between the first two spaces. For "GET /m HTTP/1.1" start is 3 and end
            // is 6, so substr(4, 2) gives "/m". A request without a space gives an empty path.
            const auto start = request.find(' ');
            const auto end = request.find(' ', start + 1);
            const std::string path = start == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
            std::string raw;
            {
                // The request is recorded before any byte of the answer goes out, so a client that
                // has its answer can count on finding its request in requests(). The lock is
                // released before the slow socket writes.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                if (auto it = answers_.find(path); it != answers_.end()) raw = it->second;
            }
            std::size_t sent = 0;
            // write() may take only part of the data, so the loop continues from the bytes already
            // sent. An empty raw answer skips it and the connection closes unanswered.
            while (sent < raw.size()) {
                const ssize_t n = ::write(client, raw.data() + sent, raw.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(client);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> requests_;
    std::jthread thread_;
};

// What the checker logs (debug included), as "level message" lines.
class LogCapture {
public:
    // Puts a logger of its own under the name "UpdateChecker" in the spdlog registry; lines are
    // captured only if the code under test logs through that entry. The drop comes before the
    // registration because register_logger() throws when the name is already taken.
    LogCapture() {
        auto logger =
            std::make_shared<spdlog::logger>("UpdateChecker", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::debug);
        spdlog::drop("UpdateChecker");
        spdlog::register_logger(logger);
    }
    // The sink holds a reference to out_, so the registry must let go of the logger before the
    // stream is destroyed.
    ~LogCapture() { spdlog::drop("UpdateChecker"); }
    std::string text() const { return out_.str(); }
    void clear() { out_.str(""); }
    // The search resumes one character after each hit, so overlapping hits count as well: "aa" is
    // found twice in "aaa".
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        const std::string all = text();
        for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
        return n;
    }

private:
    std::ostringstream out_;
};

// Each test builds its checkers as locals, so they are gone before the fixture's members. Tests
// also change props_ and clock_ after building a checker and expect it to see the new values.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock stands still from here until a test calls advance(), so times in snapshots can
        // be compared exactly.
        clock_.setFixed(1'800'000'000'000);
        props_.setUrl(server_.url("/node/latest.json"));
    }

    TinyHttpServer server_;
    LogCapture log_;
    Clock clock_;
    UpdateProperties props_;
};

TEST(UpdateVersionTest, IsNewerComparesNumericPartsOfBothTexts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0.1.14.1", true},
        {"0.2", true},
        {"v0.2", true},
        {"1.0.0-beta", true},
        {"V0.2", true},
        {"0.1.15", true},
        {" 0.1.15 ", true},
        {"0.1.14.0", false},
        {"0.01.14", false},
        {"0.1.14", false},
        {"v0.1.14", false},
        {"0.1.15-rc1", false},
        {"0.1.13", false},
        {"", false},
        {"vv0.2", true},
        {"0.1.+15", true},
        {"0.1.-15", false},
        {"0..15", false},
        {"0.1.99999999999", false},
        {"0.1.2147483647", true},
        {"0.1.2147483648", false},
    };
    for (const auto& [candidate, newer] : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(candidate, "0.1.14"), newer) << candidate;
    }
}

TEST(UpdateVersionTest, RedirectsNeverLeadFromHttpsToPlainHttp) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    // The scheme is compared without regard to case, and a move from http up to https is allowed.
    // A target that is neither http nor https is refused even when coming from plain http.
    for (const Case& c : {Case{"http://a/x", "http://b/y", true}, Case{"http://a/x", "https://b/y", true},
                          Case{"https://a/x", "https://b/y", true}, Case{"https://a/x", "http://b/y", false},
                          Case{"HTTPS://a/x", "HTTP://b/y", false}, Case{"http://a/x", "ftp://b/y", false}}) {
        EXPECT_EQ(UpdateChecker::redirectAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
    }
}

TEST_F(UpdateCheckerTest, WhenDisabledNoRequestIsEverMade) {
    props_.setEnabled(false);
    server_.answer("/node/latest.json", TinyHttpServer::ok(R"({"version":"9.9.9"})"));
    UpdateChecker checker(props_, clock_);
    // The ticks are a day apart, so with checks enabled each of them would be due. A single late
    // tick that ignored the setting would show up in requests().
    for (int i = 0; i < 3; ++i) {
        checker.tick();
        clock_.advance(DAY);
    }
    EXPECT_TRUE(server_.requests().empty());
    // The running version is filled in even when nothing was fetched. The literal 0.1.14 is the
    // version the checker reports as its own, here and in the tests below, so a new version has to
    // be entered in them too.
    EXPECT_EQ(checker.info(), (UpdateInfo{"0.1.14", std::nullopt, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(checker.info().toString(),
              "UpdateInfo(currentVersion=0.1.14, latestVersion=null, updateAvailable=false, url=null, checkedAt=null)");
    EXPECT_FALSE(checker.updateAvailable());
}

TEST_F(UpdateCheckerTest, ManifestsAreReadByTheirVersionAndUrl) {
    struct Case {
        const char* body;
        std::optional<std::string> latest;  // none: the manifest changes nothing
        std::optional<std::string> url;
        bool available;
    };
    // Numbers are taken as text (1.2 becomes "1.2", 7 becomes "7"), the version keeps its blanks
    // and its "v" as written, and a blank url counts as none. Without a usable version the
    // manifest is ignored as a whole, even when it has a good url.
    const std::vector<Case> cases = {
        {R"({"version":"0.1.14","url":"https://x/r"})", "0.1.14", "https://x/r", false},
        {R"({"version":" v0.1.15 ","url":"  ","notes":"ignored"})", " v0.1.15 ", std::nullopt, true},
        {R"({"version":1.2,"url":7})", "1.2", "7", true},
        {R"({"url":"https://x/r"})", std::nullopt, std::nullopt, false},
        {R"({"version":"   "})", std::nullopt, std::nullopt, false},
        {R"({"version":null})", std::nullopt, std::nullopt, false},
        {R"([1,2])", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A new checker for each case, so a snapshot left by an earlier manifest cannot hide one
        // that changed nothing.
        UpdateChecker checker(props_, clock_);
        checker.apply(c.body);
        const UpdateInfo info = checker.info();
        EXPECT_EQ(info.latestVersion, c.latest);
        EXPECT_EQ(info.url, c.url);
        EXPECT_EQ(info.updateAvailable, c.available);
        // The time is set only when the manifest was accepted; an ignored one leaves it empty like
        // the other fields.
        EXPECT_EQ(info.checkedAt, c.latest ? std::optional<int64_t>(clock_.nowMillis()) : std::nullopt);
    }
    UpdateChecker checker(props_, clock_);
    // apply() lets the parse error out to its caller, while tick() turns the same kind of failure
    // into a debug line, as the test of failed attempts shows.
    EXPECT_ANY_THROW(checker.apply("not json"));
    EXPECT_EQ(checker.info().latestVersion, std::nullopt);
}

TEST_F(UpdateCheckerTest, TheNoticeIsLoggedOncePerNewerVersion) {
    UpdateChecker checker(props_, clock_);
    const std::string notice = "warning Node ";
    checker.apply(R"({"version":"0.1.14"})");
    EXPECT_EQ(log_.count(notice), 0u);

    // With an empty url in the manifest the notice names the configured address instead. The whole
    // log is compared, which also proves that the equal version before it logged nothing.
    checker.apply(R"({"version":"v0.1.15","url":""})");
    EXPECT_EQ(log_.text(), "warning Node v0.1.15 is available (this node runs 0.1.14): " + props_.getUrl() +
                               " \u2014 update with ./update.sh when convenient\n");
    clock_.advance(DAY);
    // The same version a day later gives no second notice, yet the check itself still counts and
    // moves checkedAt forward.
    checker.apply(R"({"version":"v0.1.15","url":""})");
    EXPECT_EQ(log_.count(notice), 1u);
    EXPECT_EQ(checker.info().checkedAt, clock_.nowMillis());

    checker.apply(R"({"version":"0.1.16","url":"https://dl/0.1.16"})");
    EXPECT_EQ(log_.count(notice), 2u);
    EXPECT_EQ(log_.count("https://dl/0.1.16 \u2014"), 1u);
    // Lower than the version announced before, but another one: logged again.
    checker.apply(R"({"version":"0.1.15"})");
    EXPECT_EQ(log_.count(notice), 3u);
}

TEST_F(UpdateCheckerTest, TicksFetchTheManifestOncePerInterval) {
    server_.answer("/node/latest.json", TinyHttpServer::ok(R"({"version":"0.1.15","url":"https://dl/r"})"));
    UpdateChecker checker(props_, clock_);
    // A new checker is due at once. The request can be counted straight after the call because
    // tick() returns only when the fetch is done.
    checker.tick();
    ASSERT_EQ(server_.requests().size(), 1u);
    const std::string request = server_.requests().front();
    // rfind() with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(request.rfind("GET /node/latest.json HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: velmora-node/0.1.14\r\n"), std::string::npos) << request;
    EXPECT_EQ(checker.info(), (UpdateInfo{"0.1.14", "0.1.15", true, "https://dl/r", clock_.nowMillis()}));

    // Pins the boundary: one millisecond short of the interval nothing is sent, and at exactly one
    // interval the next request goes out.
    clock_.advance(DAY - 1);
    checker.tick();
    EXPECT_EQ(server_.requests().size(), 1u);
    clock_.advance(1);
    checker.tick();
    EXPECT_EQ(server_.requests().size(), 2u);

    // An interval of zero makes each tick due, even though the clock does not move between the two
    // calls: 2 + 2 = 4 requests.
    props_.setIntervalHours(0);
    checker.tick();
    checker.tick();
    EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(UpdateCheckerTest, AFailedAttemptLeavesTheSnapshotAndWaitsAFullInterval) {
    struct Case {
        const char* name;
        std::string url;
        std::string raw;  // the server's answer at /m; empty: the connection closes unanswered
        const char* logged;
    };
    // A port that nothing listens on: bound, then closed.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string closedPort = std::to_string(ntohs(addr.sin_port));
    ::close(probe);

    const std::vector<Case> cases = {
        {"status 404", server_.url("/m"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "debug update check: HTTP 404 from "},
        {"a body that is not JSON", server_.url("/m"), TinyHttpServer::ok("<html>"), "debug update check skipped: "},
        {"no answer", server_.url("/m"), "", "debug update check skipped: "},
        {"nothing listening", "http://127.0.0.1:" + closedPort + "/m", "", "debug update check skipped: "},
        {"an address that cannot be parsed", "http://[::1/m", "", "debug update check skipped: "},
        {"an unsupported scheme", "file:///etc/hostname", "", "debug update check skipped: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateChecker checker(props_, clock_);
        // Gives the checker a filled snapshot first, so that "unchanged" below means more than
        // "still empty".
        checker.apply(R"({"version":"0.1.15","url":"https://dl/r"})");
        const UpdateInfo before = checker.info();
        props_.setUrl(c.url);
        server_.answer("/m", c.raw);
        // apply() has just logged a notice for 0.1.15; without clearing, the prefix test on the
        // log would see that line first.
        log_.clear();
        // Moves time on, so a failed attempt that wrongly renewed checkedAt would make the
        // snapshot differ.
        clock_.advance(1000);
        checker.tick();
        EXPECT_EQ(checker.info(), before);
        EXPECT_EQ(log_.text().rfind(c.logged, 0), 0u) << log_.text();
        // The next attempt waits a full interval from this one.
        server_.answer("/m", TinyHttpServer::ok(R"({"version":"0.1.16"})"));
        props_.setUrl(server_.url("/m"));
        // The server now has a good answer with 0.1.16, so a retry that came too early would
        // change the snapshot. It may appear only at DAY after the failed attempt.
        clock_.advance(DAY - 1);
        checker.tick();
        EXPECT_EQ(checker.info(), before);
        clock_.advance(1);
        checker.tick();
        EXPECT_EQ(checker.info().latestVersion, "0.1.16");
    }
}

TEST_F(UpdateCheckerTest, RedirectsAreFollowedAndTheNamedCharsetIsRead) {
    server_.answer("/node/latest.json",
                   "HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The single byte E9 is an e with acute accent in ISO-8859-1 and is not valid UTF-8 on its
    // own. The checker has to decode by the charset named in the header to arrive at the UTF-8
    // pair C3 A9 expected below.
    server_.answer("/moved", TinyHttpServer::ok("{\"version\":\"0.1.15\",\"url\":\"caf\xE9\"}",
                                                "application/json; charset=ISO-8859-1"));
    UpdateChecker checker(props_, clock_);
    checker.check();
    // One request for the configured path and one for the relative Location it was sent on to.
    EXPECT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(checker.info().url, "caf\xC3\xA9");
}

}  // namespace
}  // namespace velmora
