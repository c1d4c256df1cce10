/*
 * Keeps one configuration record in memory and in step with its file. init() clears leftovers,
 * then either writes the starting record or reads, parses and checks the existing file before
 * adopting it. Each setter changes the record and rewrites the whole file while holding the same
 * mutex, so file versions follow the order of the changes. The static helpers take no lock and
 * touch no record, which lets other code use the same checks for hosts and secrets.
 */
#include "velmora/component/core/NodeConfigurator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "velmora/model/dto/ECKey.h"
#include "velmora/model/network/NetworkAddress.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/util/BigInt.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 1u << 20;  // the record takes well under a kilobyte

std::shared_ptr<spdlog::logger> logger() { return Loggers::get("NodeConfigurator"); }

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// On Linux a descriptor is released even when close reports EINTR: never retry.
void closeQuietly(int fd) { (void)::close(fd); }

// Accepts 1 to 63 letters, digits and hyphens with no hyphen at either end: "a-1" passes, "-a" and
// "a_b" do not. The cast matters because isalnum is undefined for a negative char.
bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
}

}  // namespace

NodeConfigurator::NodeConfigurator(const NodeProperties& properties)
    : NodeConfigurator(std::filesystem::path(properties.getConfigPath()), properties.getPort()) {}

// The port given here only serves a file that does not exist yet. init() replaces the whole record
// with what it reads, so a file without the port key yields 0, not this value.
NodeConfigurator::NodeConfigurator(std::filesystem::path path, int32_t externalPort)
    : path_(std::move(path)), config_(externalPort) {}

void NodeConfigurator::init() {
    const LockGuard lock(mutex_);
    removeStaleTemporaries(path_);
    std::error_code ec;
    const bool exists = std::filesystem::exists(path_, ec);
    // A missing file gives false without an error. Any other failure must stop here, or a file
    // that merely cannot be examined would be taken for missing and written over.
    if (ec)
        throw NodeConfigException("Cannot access the node configuration file " + path_.string() + ": " + ec.message());
    if (!exists) {
        rewriteLocked();
        return;
    }

    const std::string where = "the node configuration file " + path_.string();
    const std::uintmax_t size = std::filesystem::file_size(path_, ec);
    if (ec) throw NodeConfigException("Cannot read " + where + ": " + ec.message());
    // Exactly 1048576 bytes still pass. The size is checked first so that a huge file is never
    // loaded into memory.
    if (size > kMaxFileBytes) throw NodeConfigException("Cannot read " + where + ": it is larger than 1 MiB");
    std::ifstream in(path_, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !in.is_open()) throw NodeConfigException("Cannot read " + where);
    std::string_view text(content);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors add

    // Parsed into a local record and moved into config_ only after the last check, so a refused
    // file leaves the record in memory as it was.
    NodeConfig read;
    try {
        read = NodeConfig::fromJson(text);
    } catch (const std::invalid_argument& e) {
        throw NodeConfigException("Invalid " + where + ": " + e.what());
    }
    // Refused like a peer's report to setExternalHost; the empty text and port 0 are a new record's "not known".
    if (!read.getExternalHost().empty() && !isValidExternalHost(read.getExternalHost()))
        throw NodeConfigException("Invalid " + where +
                                  ": key \"externalHost\" is not a host name or IP literal of at most 253 bytes");
    if (read.getExternalPort() != 0 && !NetworkAddress::isValidPort(read.getExternalPort()))
        throw NodeConfigException("Invalid " + where + ": key \"externalPort\" must be a port from 1 to 65535");
    if (!isUsableSecret(read.getSecret()))
        throw NodeConfigException("Invalid " + where +
                                  ": key \"secret\" is not a usable private key (it must be hexadecimal for a value "
                                  "from 1 to the curve order minus 1, at most 32 bytes, or empty to create new keys)");
    config_ = std::move(read);
}

NodeConfig NodeConfigurator::getConfig() const {
    const LockGuard lock(mutex_);
    return config_;
}

bool NodeConfigurator::setExternalHost(const std::string& host) {
    if (!isValidExternalHost(host)) {
        // The text came from a peer: not echoed.
        logger()->warn(
            "Ignoring the external host a peer reported: not a host name or IP literal of at most 253 bytes");
        return false;
    }
    // Taken only after the check, which needs no shared state. If the rewrite throws, the record
    // in memory already holds the new host, and the next successful rewrite stores it.
    const LockGuard lock(mutex_);
    config_.setExternalHost(host);
    rewriteLocked();
    return true;
}

void NodeConfigurator::setMode(SyncMode syncMode) {
    const LockGuard lock(mutex_);
    config_.setMode(syncMode);
    rewriteLocked();
}

void NodeConfigurator::updateData(const std::string& seedPhrase, const std::string& nodePrivateKey,
                                  const std::string& nodePublicKey, const std::string& walletPublicKey,
                                  const std::string& walletPrivateKey, const std::string& secret,
                                  const std::string& walletAddress) {
    // Checked before any field is set, so a refused call changes neither the record nor the file.
    // An empty secret passes this check.
    if (!isUsableSecret(secret))
        throw NodeConfigException("Refusing to store an unusable key \"secret\" in the node configuration file " +
                                  path_.string());
    const LockGuard lock(mutex_);
    config_.setWalletSeedPhrase(seedPhrase);
    config_.setNodePrivateKey(nodePrivateKey);
    config_.setNodePublicKey(nodePublicKey);
    config_.setWalletPublicKey(walletPublicKey);
    config_.setWalletPrivateKey(walletPrivateKey);
    config_.setSecret(secret);
    config_.setWalletAddress(walletAddress);
    rewriteLocked();
}

void NodeConfigurator::destroy() noexcept {
    try {
        const LockGuard lock(mutex_);
        rewriteLocked();
    } catch (const std::exception& e) {
        try {
            logger()->error("Could not rewrite the node configuration file at shutdown: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

// The mutex must already be held: it keeps the record still while it is turned into text and keeps
// two writers from replacing the file out of order.
void NodeConfigurator::rewriteLocked() const { writeAtomically(path_, config_.toJson()); }

bool NodeConfigurator::isValidExternalHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(host);
    // Sixteen bytes hold an IPv6 address, the larger of the two results.
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, text.c_str(), buffer) == 1) return true;
    if (::inet_pton(AF_INET6, text.c_str(), buffer) == 1) return true;
    std::string_view rest = host;
    std::string_view last;
    while (true) {
        const std::size_t dot = rest.find('.');
        last = rest.substr(0, dot);
        if (!isLabel(last)) return false;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // An all-numeric last label is a malformed address, not a name.
    return !std::all_of(last.begin(), last.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool NodeConfigurator::isUsableSecret(std::string_view secret) {
    if (secret.empty()) return true;  // no key yet: the node creates one
    const Bytes bytes = ByteUtils::fromHexString(secret);
    // Leading zero bytes do not count towards the length: 33 bytes starting with one zero byte
    // leave 32 significant ones. If all bytes are zero, first equals end and the count is 0, which
    // is refused.
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
    const auto significant = static_cast<std::size_t>(bytes.end() - first);
    if (significant == 0 || significant > 32) return false;
    // The comparison is strict, so the curve order itself is refused.
    return BigInt::fromMagnitude(ByteSpan(bytes).subspan(static_cast<std::size_t>(first - bytes.begin()))) <
           ECKey::curveOrder();
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffix = 6;  // the XXXXXX of mkstemp

// For node.json this gives ".node.json.tmp-". Writing and cleaning up both build on it, so
// leftovers are recognised by the same rule that named them.
std::string temporaryPrefix(const std::filesystem::path& path) {
    std::string name = ".";  // appended step by step: GCC 12 warns falsely on a chained operator+ here
    name += path.filename().string();
    name += kTemporaryMark;
    return name;
}

// A bare file name has an empty parent path, which could not be opened or listed, so the current
// folder is named explicitly.
std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

void NodeConfigurator::removeStaleTemporaries(const std::filesystem::path& path) noexcept {
    try {
        const std::string prefix = temporaryPrefix(path);
        std::error_code ec;
        std::filesystem::directory_iterator it(folderOf(path), ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Both the length and the prefix must match. For node.json that means 15 + 6 = 21
            // characters, so ".node.json.tmp-old" stays.
            if (name.size() != prefix.size() + kTemporarySuffix || !name.starts_with(prefix)) continue;
            std::error_code kindError;
            // A folder with a matching name is left alone, and an entry that cannot be examined is
            // skipped without ending the loop.
            if (!it->is_regular_file(kindError)) continue;
            std::error_code removeError;
            std::filesystem::remove(it->path(), removeError);
        }
    } catch (...) {
        // Litter only: a folder that cannot be listed is reported by the read or write that follows.
    }
}

void NodeConfigurator::writeAtomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path dir = folderOf(path);
    std::string name = temporaryPrefix(path);
    name += std::string(kTemporarySuffix, 'X');
    // The temporary file sits beside its target because rename cannot move a file between file
    // systems. The string is not const, as mkstemp overwrites the six X characters with the name
    // it chose.
    std::string pattern = (dir / name).string();
    const auto fail = [&](const std::string& what, int error) {
        return NodeConfigException("Cannot write the node configuration file " + path.string() + ": " + what + ": " +
                                   errnoText(error));
    };

    const int fd = ::mkstemp(pattern.data());  // created with mode 0600
    if (fd < 0) throw fail("cannot create a temporary file", errno);
    const std::string temp = pattern;
    // The error number is passed by value, so it is read before close and unlink can change errno.
    // Usable only while fd is still open.
    const auto abandon = [&](const std::string& what, int error) {
        closeQuietly(fd);
        ::unlink(temp.c_str());
        return fail(what, error);
    };
    // The process umask can narrow the mode at creation but does not affect fchmod.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) throw abandon("cannot set mode 0600", errno);
    std::size_t written = 0;
    // One write may take only part of the data: if 500 of 900 bytes were taken, the next call gets
    // the remaining 400. An interrupted call that wrote nothing is repeated.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw abandon("write failed", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the final name on a file whose data
    // never reached the disk.
    if (::fsync(fd) != 0) throw abandon("fsync failed", errno);
    // From here on abandon() must not be used: it would close the number a second time, and
    // another thread may already have been given it for a new file.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw fail("close failed", error);
    }
    // Replaces the old file in one step, so a reader sees either the complete old content or the
    // complete new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw fail("rename failed", error);
    }
    // Make the rename itself durable; a folder that cannot be synced leaves the new file in place.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        closeQuietly(dirFd);
    }
}

}  // namespace velmora
