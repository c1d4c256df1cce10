/*
 * Pins the mapping between message kinds and their one-byte codes, and the lookup of a kind from a
 * code or from a message object. Codes, positions in values() and names are checked separately
 * because none follows from the others. A code or message without a kind has to end in
 * NotFoundException.
 */
#include <gtest/gtest.h>

#include <set>

#include "velmora/enum/MessageType.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/model/message/ExitPromoterTransactionMessage.h"
#include "velmora/model/message/MainBlockMessage.h"
#include "velmora/model/message/RewardTransactionMessage.h"
#include "velmora/model/message/TransferTransactionMessage.h"

namespace velmora {
namespace {

TEST(MessageType, CodesAreNotInDeclarationOrder) {
    const struct {
        int8_t code;
        MessageType type;
    } cases[] = {{1, MessageType::HEART_BEAT},
                 {4, MessageType::NEW_CLIENT},
                 {5, MessageType::TRANSFER_TRANSACTION},
                 {7, MessageType::TOKEN_TRANSACTION},
                 {9, MessageType::PENDING_BLOCK},
                 {10, MessageType::MAIN_BLOCK},
                 {13, MessageType::EPOCH_RESPONSE},
                 {15, MessageType::BLOCK_AVAILABILITY_RESPONSE},
                 {17, MessageType::CHALLENGE},
                 {18, MessageType::PROOF},
                 {20, MessageType::SLASHING_TRANSACTION},
                 {21, MessageType::QUORUM_CERTIFICATE},
                 {22, MessageType::EXIT_PROMOTER_TRANSACTION}};
    for (const auto& c : cases) {
        EXPECT_EQ(MessageType::get(c.code), c.type) << int{c.code};
    }
    // Position is independent of code: code 20 sits at index 8, ahead of code 7 at index 10.
    EXPECT_EQ(MessageType::values()[8], MessageType::SLASHING_TRANSACTION);
    EXPECT_EQ(MessageType::values()[10], MessageType::TOKEN_TRANSACTION);
}

TEST(MessageType, CodesOfNoKind) {
    // 16 and 19 are gaps inside the range 1 to 22; 127 and -128 are the ends of the signed byte.
    for (const int code : {0, 16, 19, 23, 127, -1, -56, -128}) {
        EXPECT_THROW(MessageType::get(static_cast<int8_t>(code)), NotFoundException) << code;
    }
}

TEST(MessageType, EachCodeBelongsToOneKind) {
    std::set<int> codes;
    for (const auto value : MessageType::values()) codes.insert(MessageType(value).id());
    // The set drops repeats, so two kinds sharing a code would shrink the count.
    EXPECT_EQ(codes.size(), 20u);
}

TEST(MessageType, LookupByMessageNeedsTheExactKind) {
    EXPECT_EQ(MessageType::get(MainBlockMessage()), MessageType::MAIN_BLOCK);
    EXPECT_EQ(MessageType::get(ExitPromoterTransactionMessage()), MessageType::EXIT_PROMOTER_TRANSACTION);
    EXPECT_EQ(MessageType::get(TransferTransactionMessage()), MessageType::TRANSFER_TRANSACTION);
    // No kind is registered for this message, and the lookup throws instead of settling for a
    // related one.
    EXPECT_THROW(MessageType::get(RewardTransactionMessage()), NotFoundException);
    EXPECT_EQ(MessageType(MessageType::EPOCH_REQUEST).name(), "EPOCH_REQUEST");
}

}  // namespace
}  // namespace velmora
