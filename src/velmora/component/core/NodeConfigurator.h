#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/component/core/NodeConfig.h"
#include "velmora/core/sync/SyncMode.h"
#include "velmora/util/Mutex.h"

namespace velmora {

class NodeProperties;

// The local configuration file cannot be read, holds an unusable record, or cannot be written. The
// message names the file (and the key at fault) but never a value from it.
class NodeConfigException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owns the node's local configuration file (node.config-path): reads it at start or creates it, keeps the
// record in memory and rewrites the whole file after every change and at shutdown. Every rewrite goes
// through a temporary file in the same folder (fsync, rename), with mode 0600, under one mutex; the
// content is never logged. Safe to call from any thread.
class NodeConfigurator {
public:
    explicit NodeConfigurator(const NodeProperties& properties);
    NodeConfigurator(std::filesystem::path path, int32_t externalPort);

    // Start-up: reads the file, or creates it from the new record when none exists. A file that cannot be
    // read or holds no valid record stops the start (NodeConfigException) and is left untouched; so does
    // a secret that is no usable private key (zero, not below the curve order, more than 32 bytes), an
    // externalHost that setExternalHost would refuse, and an externalPort outside 1-65535 (the empty host and
    // port 0, the values of a record that has none yet, are accepted).
    void init();

    // A snapshot of the current record.
    NodeConfig getConfig() const;
    const std::filesystem::path& getPath() const noexcept { return path_; }

    // Stores a host reported by a peer and rewrites the file, but only a host name or an IP literal of at
    // most 253 bytes; anything else is ignored with a WARN and false is returned.
    bool setExternalHost(const std::string& host);
    // Stores the mode and rewrites the file (also when the mode is unchanged).
    void setMode(SyncMode syncMode);
    // Stores the node's new keys and rewrites the file once.
    void updateData(const std::string& seedPhrase, const std::string& nodePrivateKey, const std::string& nodePublicKey,
                    const std::string& walletPublicKey, const std::string& walletPrivateKey, const std::string& secret,
                    const std::string& walletAddress);
    // Shutdown: rewrites the file; a failure is logged, never thrown.
    void destroy() noexcept;

    // Whether a text is a host name (RFC 1123 labels) or an IPv4/IPv6 literal of at most 253 bytes.
    static bool isValidExternalHost(std::string_view host);
    // Empty, or a secp256k1 private key: hex that decodes to 1 .. curve order - 1 in at most 32 bytes.
    static bool isUsableSecret(std::string_view secret);
    // Replaces the file's content atomically (temporary file in the same folder, fsync, rename, mode 0600).
    static void writeAtomically(const std::filesystem::path& path, std::string_view content);
    // Removes the temporary files a writeAtomically of this path left when the process died before its rename
    // (they may hold the secret). Only the file's owner calls it, at start, before it writes; failures are
    // ignored, the temporaries are never read.
    static void removeStaleTemporaries(const std::filesystem::path& path) noexcept;

private:
    void rewriteLocked() const REQUIRES(mutex_);

    std::filesystem::path path_;
    mutable Mutex mutex_;
    NodeConfig config_ GUARDED_BY(mutex_);
};

}  // namespace velmora
