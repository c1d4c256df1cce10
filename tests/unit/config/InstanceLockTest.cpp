/*
 * Tests a lock that keeps two nodes from sharing a data directory or a configuration file. An
 * InstanceLock takes one lock file in each of the two folders and gives them back when it is
 * destroyed. The tests hold one lock and try for another, from the same process through refusal()
 * or from a forked child, and look at whether it is refused and which folder the message names.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "velmora/config/InstanceLock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-instancelock-XXXXXX").string();
        // mkdtemp() replaces the X's inside the buffer itself, so the real name can be read from
        // pattern afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Not created here: the lock makes a missing data directory itself, unlike a missing
        // configuration folder.
        data_ = dir_ / "data";
        config_ = dir_ / "config.json";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The message of the refusal, or nullopt when the lock was taken.
    static std::optional<std::string> refusal(const std::optional<fs::path>& data, const fs::path& config) {
        try {
            // The lock is a local, so one that was taken is released again on return, and a probe
            // leaves nothing held. An exception of another type passes through and fails the test.
            InstanceLock lock(data, config);
            return std::nullopt;
        } catch (const InstanceLockException& e) {
            return std::string(e.what());
        }
    }

    fs::path dir_;
    fs::path data_;
    fs::path config_;
};

TEST_F(InstanceLockTest, ASecondHolderOfEitherFolderIsRefusedByName) {
    const fs::path otherData = dir_ / "other-data";
    const fs::path otherConfig = dir_ / "elsewhere" / "config.json";
    fs::create_directories(otherConfig.parent_path());
    const InstanceLock held(data_, config_);
    EXPECT_EQ(held.files(), (std::vector<fs::path>{data_ / "velmora-node.lock", dir_ / "config.json.lock"}));

    // When both folders are in use the message names the data directory. Without a data directory
    // only the configuration file is locked, and that alone is enough for a refusal.
    const struct {
        std::optional<fs::path> data;
        fs::path config;
        std::optional<std::string> named;  // what the refusal names; nullopt when nothing is shared
    } cases[] = {
        {data_, config_, "the data directory " + data_.string()},
        {data_, otherConfig, "the data directory " + data_.string()},
        {otherData, config_, "the node configuration file " + config_.string() + " (folder " + dir_.string() + ")"},
        {std::nullopt, config_, "the node configuration file " + config_.string()},
        {otherData, otherConfig, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.string());
        const auto message = refusal(c.data, c.config);
        // Ends the test when only one of the two has a value, so both can be dereferenced below.
        ASSERT_EQ(message.has_value(), c.named.has_value()) << message.value_or("taken");
        if (message) {
            EXPECT_NE(message->find("Another node process is already running on " + *c.named), std::string::npos)
                << *message;
        }
    }
    // A refused attempt keeps nothing: the folder it could lock is free again.
    EXPECT_EQ(refusal(otherData, dir_ / "elsewhere" / "other.json"), std::nullopt);
}

TEST_F(InstanceLockTest, AnotherProcessIsRefusedUntilTheHolderReleases) {
    // Tries the lock in a child process and returns its exit code: 0 taken, 1 refused, 2 another
    // exception, -1 when it did not exit normally. The child leaves through _exit(), because
    // returning would run the rest of the test and TearDown(), which deletes the directory the
    // parent still uses.
    const auto childTakes = [this] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                InstanceLock lock(data_, config_);
                ::_exit(0);
            } catch (const InstanceLockException&) {
                ::_exit(1);
            } catch (...) {
                ::_exit(2);
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    {
        // The inner block ends the parent's lock before the second child tries.
        const InstanceLock held(data_, config_);
        EXPECT_EQ(childTakes(), 1);
    }
    EXPECT_EQ(childTakes(), 0);
    EXPECT_TRUE(fs::exists(data_ / "velmora-node.lock"));  // kept: removing it would race with a starting node
}

TEST_F(InstanceLockTest, OneLockFileForBothFoldersIsTakenOnce) {
    // config "velmora-node" in the data directory: both lock files are the same file.
    const fs::path config = data_ / "velmora-node";
    const InstanceLock held(data_, config);
    // A second try for a file that is already held is refused, as the next line shows, so the
    // constructor has to notice that both names are equal or it would refuse itself.
    EXPECT_EQ(held.files(), std::vector<fs::path>{data_ / "velmora-node.lock"});
    EXPECT_NE(refusal(std::nullopt, config), std::nullopt);
}

TEST_F(InstanceLockTest, AMissingConfigFolderStopsTheStart) {
    // The data directory can be locked here, so the failure comes from the configuration folder
    // and a lock already taken has to be given back.
    const auto message = refusal(data_, dir_ / "absent" / "config.json");
    ASSERT_NE(message, std::nullopt);
    EXPECT_NE(message->find("Cannot open the lock file " + (dir_ / "absent" / "config.json.lock").string()),
              std::string::npos)
        << *message;
    EXPECT_EQ(refusal(data_, config_), std::nullopt);  // the data directory's lock was given back
}

}  // namespace
}  // namespace velmora
