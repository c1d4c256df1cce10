/*
 * Translates between wire codes, enum constants and C++ message classes. Each get overload scans a
 * whole list, the constants of values() for a code and the rows of kinds() for a message object,
 * and counts the matches so that a missing entry and a double one end in different exceptions. In
 * the other direction clazz and newMessage both go through findKind and differ in how they report
 * a type without a row. A new message type needs an enumerator, an entry in values(), a row in the
 * table and a case in name(), since none of these is derived from another.
 */
#include "velmora/enum/MessageType.h"

#include <stdexcept>
#include <string>
#include <typeinfo>

#include "velmora/exception/NotFoundException.h"
#include "velmora/model/message/ChallengeMessage.h"
#include "velmora/model/message/EpochRequestMessage.h"
#include "velmora/model/message/EpochResponseMessage.h"
#include "velmora/model/message/ExitPromoterTransactionMessage.h"
#include "velmora/model/message/GenesisBlockMessage.h"
#include "velmora/model/message/GreetingMessage.h"
#include "velmora/model/message/GreetingResponseMessage.h"
#include "velmora/model/message/HeartBeatMessage.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/model/message/NewClient.h"
#include "velmora/model/message/PromoterTransactionMessage.h"
#include "velmora/model/message/ProofMessage.h"
#include "velmora/model/message/SlashingTransactionMessage.h"
#include "velmora/model/message/TokenTransactionMessage.h"
#include "velmora/model/message/TransferTransactionMessage.h"
#include "velmora/model/message/consensus/BlockApprovalMessage.h"
#include "velmora/model/message/consensus/BlockAvailabilityRequest.h"
#include "velmora/model/message/consensus/BlockAvailabilityResponse.h"
#include "velmora/model/message/consensus/PendingBlockMessage.h"
#include "velmora/model/message/consensus/QuorumCertificateMessage.h"

namespace velmora {

namespace {

// The type table: each code's message kind and how its empty form is made.
struct Kind {
    MessageType::Value type;
    // Wraps the type_info so that a row can hold it by value and compare it with ==.
    std::type_index clazz;
    std::unique_ptr<Message> (*make)();
};

template <class T>
Kind kind(MessageType::Value type) {
    // The lambda captures nothing, so it converts to the plain function pointer that Kind holds. T
    // must be default constructible and derive from Message, or the row does not compile.
    return Kind{type, std::type_index(typeid(T)), []() -> std::unique_ptr<Message> { return std::make_unique<T>(); }};
}

const std::array<Kind, 20>& kinds() {
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // ends, so pointers to rows stay valid. The size must equal the number of rows: one too many
    // does not fit, and one too few fails to compile because type_index has no default
    // constructor.
    static const std::array<Kind, 20> table = {
        kind<HeartBeatMessage>(MessageType::HEART_BEAT),
        kind<GreetingMessage>(MessageType::GREETING),
        kind<GreetingResponseMessage>(MessageType::GREETING_RESPONSE),
        kind<NewClient>(MessageType::NEW_CLIENT),
        kind<ChallengeMessage>(MessageType::CHALLENGE),
        kind<ProofMessage>(MessageType::PROOF),
        kind<TransferTransactionMessage>(MessageType::TRANSFER_TRANSACTION),
        kind<PromoterTransactionMessage>(MessageType::PROMOTER_TRANSACTION),
        kind<SlashingTransactionMessage>(MessageType::SLASHING_TRANSACTION),
        kind<ExitPromoterTransactionMessage>(MessageType::EXIT_PROMOTER_TRANSACTION),
        kind<TokenTransactionMessage>(MessageType::TOKEN_TRANSACTION),
        kind<BlockApprovalMessage>(MessageType::BLOCK_APPROVAL),
        kind<PendingBlockMessage>(MessageType::PENDING_BLOCK),
        kind<QuorumCertificateMessage>(MessageType::QUORUM_CERTIFICATE),
        kind<MainBlockMessage>(MessageType::MAIN_BLOCK),
        kind<GenesisBlockMessage>(MessageType::GENESIS_BLOCK),
        kind<EpochRequestMessage>(MessageType::EPOCH_REQUEST),
        kind<EpochResponseMessage>(MessageType::EPOCH_RESPONSE),
        kind<BlockAvailabilityRequest>(MessageType::BLOCK_AVAILABILITY_REQUEST),
        kind<BlockAvailabilityResponse>(MessageType::BLOCK_AVAILABILITY_RESPONSE),
    };
    return table;
}

// Gives a pointer into the static table, not to be freed by the caller, or null for a value
// without a row, such as one cast from an integer that no enumerator has.
const Kind* findKind(MessageType::Value type) {
    for (const Kind& k : kinds()) {
        if (k.type == type) return &k;
    }
    return nullptr;
}

}  // namespace

// The code is signed, so a wire byte of 0x80 or above arrives negative and matches nothing. Code
// 17 finds CHALLENGE, while 16 lies in a gap between the codes and ends in NotFoundException.
MessageType MessageType::get(int8_t code) {
    // Every constant is scanned; exactly one may match.
    const Value* found = nullptr;
    int matches = 0;
    static constexpr std::array<Value, 20> kValues = values();
    for (const Value& value : kValues) {
        if (MessageType(value).id() == code) {
            found = &value;
            ++matches;
        }
    }
    if (matches == 0) {
        throw NotFoundException("No message type with code " + std::to_string(static_cast<int>(code)));
    }
    // A double match stems from the list of constants and not from the input, so it is a
    // logic_error, which a handler for NotFoundException does not catch.
    if (matches > 1) {
        throw std::logic_error("More than one message type with code " + std::to_string(static_cast<int>(code)));
    }
    return *found;
}

MessageType MessageType::get(const Message& message) {
    // typeid on a reference to a polymorphic class gives the dynamic type, so a HeartBeatMessage
    // passed as a Message is compared as HeartBeatMessage.
    const std::type_index actual(typeid(message));
    const Kind* found = nullptr;
    int matches = 0;
    for (const Kind& k : kinds()) {
        if (k.clazz == actual) {
            found = &k;
            ++matches;
        }
    }
    // The text of type_index::name() depends on the compiler and may be mangled, so this message
    // suits logs better than matching.
    if (matches == 0) throw NotFoundException(std::string("No message type for the kind ") + actual.name());
    if (matches > 1) throw std::logic_error(std::string("More than one message type for the kind ") + actual.name());
    return found->type;
}

// The views point at string literals and never dangle. The switch has no default, so compilers
// that check enum switches can report an enumerator without a case; a value outside the
// enumerators falls through to "UNKNOWN".
std::string_view MessageType::name() const noexcept {
    switch (value_) {
        case HEART_BEAT:
            return "HEART_BEAT";
        case GREETING:
            return "GREETING";
        case GREETING_RESPONSE:
            return "GREETING_RESPONSE";
        case NEW_CLIENT:
            return "NEW_CLIENT";
        case CHALLENGE:
            return "CHALLENGE";
        case PROOF:
            return "PROOF";
        case TRANSFER_TRANSACTION:
            return "TRANSFER_TRANSACTION";
        case PROMOTER_TRANSACTION:
            return "PROMOTER_TRANSACTION";
        case SLASHING_TRANSACTION:
            return "SLASHING_TRANSACTION";
        case EXIT_PROMOTER_TRANSACTION:
            return "EXIT_PROMOTER_TRANSACTION";
        case TOKEN_TRANSACTION:
            return "TOKEN_TRANSACTION";
        case BLOCK_APPROVAL:
            return "BLOCK_APPROVAL";
        case PENDING_BLOCK:
            return "PENDING_BLOCK";
        case QUORUM_CERTIFICATE:
            return "QUORUM_CERTIFICATE";
        case MAIN_BLOCK:
            return "MAIN_BLOCK";
        case GENESIS_BLOCK:
            return "GENESIS_BLOCK";
        case EPOCH_REQUEST:
            return "EPOCH_REQUEST";
        case EPOCH_RESPONSE:
            return "EPOCH_RESPONSE";
        case BLOCK_AVAILABILITY_REQUEST:
            return "BLOCK_AVAILABILITY_REQUEST";
        case BLOCK_AVAILABILITY_RESPONSE:
            return "BLOCK_AVAILABILITY_RESPONSE";
    }
    return "UNKNOWN";
}

std::optional<std::type_index> MessageType::clazz() const {
    const Kind* k = findKind(value_);
    if (!k) return std::nullopt;
    return k->clazz;
}

// Each call runs the row's factory and hands a fresh object to the caller, so no two callers share
// a message.
std::unique_ptr<Message> MessageType::newMessage() const {
    const Kind* k = findKind(value_);
    if (!k) throw NotFoundException("No message kind registered for " + std::string(name()));
    return k->make();
}

}  // namespace velmora
