#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmora/util/Bytes.h"

namespace velmora {

class AppEntity;

// Damaged, truncated or oversized serialised bytes, or a value that cannot be written.
class SerializationException : public std::runtime_error {
public:
    explicit SerializationException(const std::string& message) : std::runtime_error(message) {}
};

// A type named by the stream that the allow-list refuses. The message reads "<name>; <reason>".
class InvalidClassException : public SerializationException {
public:
    InvalidClassException(std::string name, std::string reason)
        : SerializationException(name.empty() ? reason : name + "; " + reason),
          name_(std::move(name)),
          reason_(std::move(reason)) {}
    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

// Our own versioned, tagged binary form of a record and everything reachable from it (the lists of a
// block, the block link of a transaction or receipt), used only for the staging rows of a catch-up.
// Every type is named by a tag; on reading, each tag passes the allow-list before any value of its type
// is made. Bounds: texts <= 1 MiB, lists <= 65,536 entries, the whole form <= 32 MiB, nesting <= 16.
class SerializationUtils {
public:
    static constexpr std::string_view kNamespacePrefix = "velmora::";
    static constexpr std::size_t kMaxString = 1u << 20;
    static constexpr std::size_t kMaxList = 65'536;
    static constexpr std::size_t kMaxBytes = 32u << 20;
    static constexpr int kMaxDepth = 16;

    // Writes a block, transaction, pending transaction, state or receipt.
    static Bytes serialize(const AppEntity& value);
    // Reads one record; throws InvalidClassException for a refused type, SerializationException for
    // damaged bytes or an absent top-level value.
    static std::shared_ptr<AppEntity> deserialize(ByteSpan bytes);
    // The allow-list test on a type name as the stream writes it.
    static bool isAllowed(std::string_view name);
};

}  // namespace velmora
