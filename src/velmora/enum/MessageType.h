#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>

namespace velmora {

class Message;

// The peer-to-peer message kinds with their one-byte wire codes. The codes are not in declaration
// order and nothing depends on that order. Used like an enumeration: MessageType::MAIN_BLOCK,
// switch (type), type == MessageType::HEART_BEAT.
class MessageType {
public:
    enum Value : int8_t {
        HEART_BEAT = 1,
        GREETING = 2,
        GREETING_RESPONSE = 3,
        NEW_CLIENT = 4,
        CHALLENGE = 17,
        PROOF = 18,
        TRANSFER_TRANSACTION = 5,
        PROMOTER_TRANSACTION = 6,
        SLASHING_TRANSACTION = 20,
        EXIT_PROMOTER_TRANSACTION = 22,
        TOKEN_TRANSACTION = 7,
        BLOCK_APPROVAL = 8,
        PENDING_BLOCK = 9,
        QUORUM_CERTIFICATE = 21,
        MAIN_BLOCK = 10,
        GENESIS_BLOCK = 11,
        EPOCH_REQUEST = 12,
        EPOCH_RESPONSE = 13,
        BLOCK_AVAILABILITY_REQUEST = 14,
        BLOCK_AVAILABILITY_RESPONSE = 15,
    };

    constexpr MessageType(Value value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Value() const noexcept { return value_; }    // NOLINT(google-explicit-constructor)

    // In declaration order.
    static constexpr std::array<Value, 20> values() noexcept {
        return {HEART_BEAT,
                GREETING,
                GREETING_RESPONSE,
                NEW_CLIENT,
                CHALLENGE,
                PROOF,
                TRANSFER_TRANSACTION,
                PROMOTER_TRANSACTION,
                SLASHING_TRANSACTION,
                EXIT_PROMOTER_TRANSACTION,
                TOKEN_TRANSACTION,
                BLOCK_APPROVAL,
                PENDING_BLOCK,
                QUORUM_CERTIFICATE,
                MAIN_BLOCK,
                GENESIS_BLOCK,
                EPOCH_REQUEST,
                EPOCH_RESPONSE,
                BLOCK_AVAILABILITY_REQUEST,
                BLOCK_AVAILABILITY_RESPONSE};
    }

    // The one type with this code; NotFoundException when none has it.
    static MessageType get(int8_t code);
    // The one type whose kind is exactly the message's own (a derived kind does not match its base);
    // NotFoundException when none is.
    static MessageType get(const Message& message);

    constexpr int8_t id() const noexcept { return static_cast<int8_t>(value_); }
    constexpr int32_t getId() const noexcept { return id(); }
    std::string_view name() const noexcept;

    // The message kind the code announces; absent while that kind is not registered in the type table.
    std::optional<std::type_index> clazz() const;
    // A new message of the kind in its empty form; NotFoundException while the kind is not registered.
    std::unique_ptr<Message> newMessage() const;

private:
    Value value_;
};

inline std::string_view toString(MessageType type) noexcept { return type.name(); }

}  // namespace velmora
