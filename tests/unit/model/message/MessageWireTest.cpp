/*
 * Pins down the byte layout of the messages and checks that reading undoes writing. A table of
 * samples drives two parameterised tests: one writes a sample, reads the bytes into an empty
 * message of the same kind and writes that again, the other cuts the bytes short at each position.
 * The later tests put expected bytes together by hand from concat, str, i32 and i64 and compare
 * them with wireOf, or feed such bytes to readBack to see what a peer's input turns into. Running
 * out of bytes and unreadable content are told apart by exception type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "model/message/MessageSamples.h"
#include "velmora/enum/MessageType.h"
#include "velmora/ext/BufferUnderflowException.h"
#include "velmora/ext/ByteBufferExt.h"
#include "velmora/ext/DecodingException.h"

namespace velmora {
namespace {

using test::concat;
using test::dec;
using test::i32;
using test::i64;
using test::str;
using test::wireOf;

// Decodes into a default-constructed T and lets any exception from read pass through, so callers
// can wrap the call in EXPECT_THROW. On success the leftover check runs for each caller, which is
// why tests that only look at one field still notice a reader that stops early.
template <class T>
T readBack(const Bytes& bytes) {
    ByteBuffer buf(bytes);
    T out;
    out.read(buf);
    EXPECT_EQ(buf.readableBytes(), 0u) << "read must consume exactly what write produced";
    return out;
}

// ---- every kind: read consumes exactly what write produced, and gives an equal message ----

struct RoundTripCase {
    // Becomes the last part of the generated test name, so it must be unique and hold only
    // letters, digits or underscores. TokenDefinition and TokenHolding share one C++ type and
    // still need different names.
    const char* name;
    // Called anew by each test, so no test sees a message that another one has changed.
    std::function<std::unique_ptr<Message>()> sample;
    // Gives the default-constructed message that read fills. It must be of the same kind as the
    // sample, since the bytes carry no hint of their kind here.
    std::function<std::unique_ptr<Message>()> empty;
    // Value equality where the kind has one; null otherwise (the re-written bytes still must match).
    std::function<bool(const Message&, const Message&)> equal;
};

// T may be a base class of the sample, as with TransactionMessage for a transfer, and it decides
// which operator== runs. The cast is unchecked, so both messages must really be T or derive from
// it.
template <class T>
std::function<bool(const Message&, const Message&)> equalAs() {
    return [](const Message& a, const Message& b) { return static_cast<const T&>(a) == static_cast<const T&>(b); };
}
// Keeps its own copy of f, which may be a plain function or a lambda. A sample function with
// default arguments has to be wrapped in a lambda, because a function pointer does not carry them.
template <class T, class F>
std::function<std::unique_ptr<Message>()> make(F f) {
    return [f]() -> std::unique_ptr<Message> { return std::make_unique<T>(f()); };
}
template <class T>
std::function<std::unique_ptr<Message>()> empty() {
    return []() -> std::unique_ptr<Message> { return std::make_unique<T>(); };
}

// A new message kind needs a row here to get the round trip and truncation checks.
// TokenStateMessage has two rows because the fields it writes depend on its kind. A nullptr
// comparison leaves only the byte check; HeartBeat needs that because two separate heartbeats are
// never equal.
const RoundTripCase kRoundTrips[] = {
    {"HeartBeat", empty<HeartBeatMessage>(), empty<HeartBeatMessage>(), nullptr},
    {"Greeting", make<GreetingMessage>([] { return GreetingMessage(9190, "02uid", "ab12", "digest"); }),
     empty<GreetingMessage>(), equalAs<GreetingMessage>()},
    {"GreetingResponse", make<GreetingResponseMessage>(test::sampleGreetingResponse), empty<GreetingResponseMessage>(),
     equalAs<GreetingResponseMessage>()},
    {"NewClient", make<NewClient>([] { return NewClient(NodeInfo("02uid", NetworkAddress("10.0.0.7", 9190))); }),
     empty<NewClient>(), equalAs<NewClient>()},
    {"Challenge", make<ChallengeMessage>([] { return ChallengeMessage("02uid", "nonce", "c2lnbmF0dXJl"); }),
     empty<ChallengeMessage>(), equalAs<ChallengeMessage>()},
    {"Proof", make<ProofMessage>([] { return ProofMessage("c2lnbmF0dXJl"); }), empty<ProofMessage>(),
     equalAs<ProofMessage>()},
    {"Transfer", make<TransferTransactionMessage>([] { return test::sampleTransfer(); }),
     empty<TransferTransactionMessage>(), equalAs<TransactionMessage>()},
    {"Promoter", make<PromoterTransactionMessage>([] { return test::samplePromoter(); }),
     empty<PromoterTransactionMessage>(), equalAs<TransactionMessage>()},
    {"ExitPromoter", make<ExitPromoterTransactionMessage>([] { return test::sampleExit(); }),
     empty<ExitPromoterTransactionMessage>(), equalAs<TransactionMessage>()},
    {"Slashing", make<SlashingTransactionMessage>([] { return test::sampleSlashing(); }),
     empty<SlashingTransactionMessage>(), equalAs<TransactionMessage>()},
    {"Reward", make<RewardTransactionMessage>([] { return test::sampleReward(); }), empty<RewardTransactionMessage>(),
     equalAs<TransactionMessage>()},
    {"Token", make<TokenTransactionMessage>([] { return test::sampleToken(); }), empty<TokenTransactionMessage>(),
     equalAs<TransactionMessage>()},
    {"AccountState", make<AccountStateMessage>([] { return test::sampleAccountState(); }), empty<AccountStateMessage>(),
     equalAs<StateMessage>()},
    {"PromoterState", make<PromoterStateMessage>([] { return test::samplePromoterState(); }),
     empty<PromoterStateMessage>(), equalAs<StateMessage>()},
    {"TokenDefinition", make<TokenStateMessage>([] { return test::sampleTokenDefinition(); }),
     empty<TokenStateMessage>(), equalAs<StateMessage>()},
    {"TokenHolding", make<TokenStateMessage>([] { return test::sampleTokenHolding(); }), empty<TokenStateMessage>(),
     equalAs<StateMessage>()},
    {"Receipt", make<ReceiptMessage>([] { return test::sampleReceipt(); }), empty<ReceiptMessage>(),
     equalAs<ReceiptMessage>()},
    {"MainBlock", make<MainBlockMessage>([] { return test::sampleMainBlock(); }), empty<MainBlockMessage>(),
     equalAs<BaseMainBlockMessage>()},
    {"GenesisBlock", make<GenesisBlockMessage>(test::sampleGenesisBlock), empty<GenesisBlockMessage>(), nullptr},
    {"PendingBlock", make<PendingBlockMessage>([] { return test::samplePendingBlock(); }), empty<PendingBlockMessage>(),
     equalAs<BaseMainBlockMessage>()},
    {"BlockApproval", make<BlockApprovalMessage>(test::sampleVote), empty<BlockApprovalMessage>(),
     equalAs<BlockApprovalMessage>()},
    {"QuorumCertificate", make<QuorumCertificateMessage>(test::sampleCertificate), empty<QuorumCertificateMessage>(),
     equalAs<QuorumCertificateMessage>()},
    {"EpochRequest", make<EpochRequestMessage>([] { return EpochRequestMessage(3, SyncMode::FULL, 51001); }),
     empty<EpochRequestMessage>(), nullptr},
    {"EpochResponse", make<EpochResponseMessage>(test::sampleEpochResponse), empty<EpochResponseMessage>(), nullptr},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Calls write and read through the Message base, so the overrides of the concrete kind are what
// gets tested.
TEST_P(RoundTrip, ReadGivesBackWhatWasWritten) {
    const RoundTripCase& c = GetParam();
    const auto original = c.sample();
    const Bytes bytes = wireOf(*original);

    ByteBuffer buf(bytes);
    auto read = c.empty();
    read->read(buf);
    EXPECT_EQ(buf.readableBytes(), 0u);
    // Writing the read message again also covers what equality leaves out, such as the nonce of a
    // transaction, and it is the only content check for rows without a comparison.
    EXPECT_EQ(wireOf(*read), bytes);
    // A std::function built from nullptr converts to false, and calling it would throw
    // std::bad_function_call.
    if (c.equal) {
        EXPECT_TRUE(c.equal(*original, *read));
    }
}

// For a body of n bytes the cuts run from 0 to n - 1, so the full body is never tried. A cut
// inside a length, a text or a list must be reported as missing bytes, not as bad content and not
// as a shorter message.
TEST_P(RoundTrip, EveryTruncationFailsAsUnderflow) {
    const RoundTripCase& c = GetParam();
    const Bytes bytes = wireOf(*c.sample());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        ByteBuffer buf(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        // A new target for each cut, because a failed read may leave the previous one partly
        // filled.
        auto read = c.empty();
        EXPECT_THROW(read->read(buf), BufferUnderflowException) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageTypeTable, EveryDecodableKindHasItsEmptyForm) {
    for (const auto value : MessageType::values()) {
        const MessageType type(value);
        if (!type.clazz()) continue;  // kinds of later subsystems
        const auto message = type.newMessage();
        // Goes from type to new instance and back to type, so two entries that created the same
        // class would fail for one of them.
        EXPECT_EQ(MessageType::get(*message), type) << type.name();
    }
}

// ---- transaction messages ----

TEST(TransactionMessageWire, LayoutOfTheKindFields) {
    const auto exit = test::sampleExit();
    const Bytes exitBytes = wireOf(exit);
    const Bytes tail = str(exit.getPromoterKey());
    // Has to stop the test when it fails: with fewer bytes than the tail, the iterator below would
    // point before the start of the buffer.
    ASSERT_GE(exitBytes.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), exitBytes.end() - static_cast<std::ptrdiff_t>(tail.size())))
        << "an exit message ends with its promoterKey";

    const auto slashing = test::sampleSlashing();
    // Only the end of the message is compared, which leaves the common header to the next test.
    // The number 2 is spelled out as four bytes to fix the order with the high byte first, and
    // each hash is followed directly by its own signature.
    const Bytes expectedTail = concat({str(slashing.getOffenderPublicKey()),
                                       i64(123456789012),
                                       {0, 0, 0, 2},
                                       str("hashA-s"),
                                       str("sigA-s"),
                                       str("hashB-s"),
                                       str("sigB-s")});
    const Bytes slashingBytes = wireOf(slashing);
    EXPECT_TRUE(std::equal(expectedTail.begin(), expectedTail.end(),
                           slashingBytes.end() - static_cast<std::ptrdiff_t>(expectedTail.size())));
}

TEST(TransactionMessageWire, HeaderLayoutAndCoinAmountsKeepTheirScale) {
    PromoterTransactionMessage m(5, dec("0.01000000"), "0xs", "h", "sig", "pk", "03key", dec("25.00"));
    // The nonce is no constructor argument, so it is set separately. On the wire it stands after
    // the public key and before the fields of the kind itself, here 03key and the amount.
    m.setNonce(11);
    const Bytes expected = concat(
        {i64(5), str("0.01000000"), str("0xs"), str("h"), str("sig"), str("pk"), i64(11), str("03key"), str("25.00")});
    EXPECT_EQ(wireOf(m), expected);
    const auto back = readBack<PromoterTransactionMessage>(expected);
    // The scale is the number of decimals in the text: 25.00 gives 2 and 0.01000000 gives 8.
    // Dropping trailing zeros on either side would change the bytes.
    EXPECT_EQ(back.getAmount().scale(), 2);
    EXPECT_EQ(back.getFee().scale(), 8);
    EXPECT_EQ(back.getNonce(), 11);

    // An exponent form from a peer is read with the scale it implies and written onward in plain form.
    const auto fromPeer = readBack<PromoterTransactionMessage>(concat(
        {i64(5), str("1E-2"), str("0xs"), str("h"), str("sig"), str("pk"), i64(11), str("03key"), str("25.00")}));
    // 1E-2 is 1 with scale 2, the same as 0.01 even under scale-sensitive equality. The bytes sent
    // onward still differ from those received, so a message passed on is not always a
    // byte-for-byte copy.
    EXPECT_EQ(fromPeer.getFee(), dec("0.01"));
    EXPECT_EQ(wireOf(fromPeer), concat({i64(5), str("0.01"), str("0xs"), str("h"), str("sig"), str("pk"), i64(11),
                                        str("03key"), str("25.00")}));
}

TEST(TransactionMessageWire, EqualityIgnoresTheNonceButNotScaleOrKind) {
    auto a = test::samplePromoter();
    auto b = test::samplePromoter();
    b.setNonce(a.getNonce() + 1);
    EXPECT_EQ(a, b);
    // Messages that compare equal must have equal hashes, so the nonce has to be left out of both.
    EXPECT_EQ(a.hash(), b.hash());

    // Decimals are compared with their scale: 25.0 has scale 1 and 25.00 has scale 2, so they
    // count as different although the value is the same.
    b.setAmount(dec("25.0"));
    EXPECT_NE(a, b);

    auto fee2 = test::sampleTransfer();
    fee2.setFee(dec("0.01"));
    EXPECT_NE(test::sampleTransfer(), fee2);

    // Same header and promoterKey, different kinds.
    PromoterTransactionMessage promoter(1, dec("0.01"), "0xs", "h", "sig", "pk", "03key", dec("10"));
    ExitPromoterTransactionMessage exit(1, dec("0.01"), "0xs", "h", "sig", "pk", "03key");
    // Comparing through base references picks the TransactionMessage operator, which has to look
    // at the actual kind and not just at the header fields both share.
    const TransactionMessage& p = promoter;
    const TransactionMessage& e = exit;
    EXPECT_FALSE(p == e);
}

TEST(TransactionMessageWire, OptionalTextsTravelAsEmptyStrings) {
    auto withEmpty = test::sampleTransfer();
    withEmpty.setData(std::string());
    withEmpty.setRecipientAddress(std::string());
    auto withAbsent = test::sampleTransfer();
    withAbsent.setData(std::nullopt);
    withAbsent.setRecipientAddress(std::nullopt);
    // Absent and empty have one wire form between them, so the difference is lost in writing. The
    // reader settles on absent, and an empty text set by a sender does not come back as empty.
    EXPECT_EQ(wireOf(withEmpty), wireOf(withAbsent));
    const auto back = readBack<TransferTransactionMessage>(wireOf(withEmpty));
    EXPECT_FALSE(back.getData().has_value());
    EXPECT_FALSE(back.getRecipientAddress().has_value());
}

TEST(TransactionMessageWire, TokenAmountsAreIntegerTexts) {
    auto m = test::sampleToken();
    // An absent cap must come back absent, while an amount of 0 must come back as a present value.
    // Treating zero as missing would mix up the two.
    m.setCap(std::nullopt);
    m.setAmount(BigInt(0));
    m.setOp(9);
    auto back = readBack<TokenTransactionMessage>(wireOf(m));
    EXPECT_FALSE(back.getCap().has_value());
    ASSERT_TRUE(back.getAmount().has_value());
    EXPECT_EQ(*back.getAmount(), 0);
    EXPECT_EQ(back.getOp(), 9);
    EXPECT_EQ(back, m);

    // The sign travels in the text, and reading sets no lower bound. Code that needs a positive
    // amount has to check that after decoding.
    m.setAmount(BigInt(-5));
    back = readBack<TokenTransactionMessage>(wireOf(m));
    EXPECT_EQ(*back.getAmount(), -5);
}

TEST(TransactionMessageWire, MalformedFieldsFailTheRead) {
    // The seven header fields in wire order, so what follows is read as the kind's own fields.
    // Missing bytes give BufferUnderflowException; bytes that are there but do not form a number
    // give DecodingException.
    const Bytes header = concat({i64(1), str("0.01"), str("0xs"), str("h"), str("sig"), str("pk"), i64(0)});
    // The body ends after the nonce.
    EXPECT_THROW(readBack<TransferTransactionMessage>(header), BufferUnderflowException);
    // A transfer amount holding letters.
    EXPECT_THROW(readBack<TransferTransactionMessage>(concat({header, str("12abc"), str(""), str("")})),
                 DecodingException);
    // An empty fee.
    EXPECT_THROW(readBack<RewardTransactionMessage>(concat(
                     {i64(1), str(""), str("0xs"), str("h"), str("sig"), str("pk"), i64(0), str("1"), str("r")})),
                 DecodingException);
    // An empty string where a slashing hash belongs is no error.
    auto slashing = test::sampleSlashing();
    slashing.setHashA("");
    EXPECT_EQ(readBack<SlashingTransactionMessage>(wireOf(slashing)).getHashA(), "");
}

TEST(TransactionMessageWire, WritingAnUnfilledMessageIsRefused) {
    ByteBuffer buf;
    // A default-constructed transfer exists to be read into. Writing it before its fields are
    // filled must throw instead of sending made-up values.
    EXPECT_THROW(TransferTransactionMessage().write(buf), std::logic_error);
    // The nonce starts at 0 and keeps that value until setNonce or a read changes it.
    EXPECT_EQ(
        TransferTransactionMessage(1, dec("1"), "s", "h", "g", "p", dec("2"), std::nullopt, std::nullopt).getNonce(),
        0);
}

// ---- state and receipt messages ----

TEST(StateMessageWire, AccountStateLayoutAndScale) {
    const AccountStateMessage m("0xaddr", "h", dec("1.50"), 7);
    const Bytes expected = concat({str("0xaddr"), str("h"), str("1.50"), i64(7)});
    EXPECT_EQ(wireOf(m), expected);
    EXPECT_EQ(readBack<AccountStateMessage>(expected), m);

    // 1E+3 is 1 with scale -3 and is written as 1000, which has scale 0. A balance received with a
    // negative scale therefore changes its scale when it is passed on, and would no longer equal
    // the first message.
    const auto exponent = readBack<AccountStateMessage>(concat({str("0xaddr"), str("h"), str("1E+3"), i64(7)}));
    EXPECT_EQ(exponent.getBalance().scale(), -3);
    EXPECT_EQ(wireOf(exponent), concat({str("0xaddr"), str("h"), str("1000"), i64(7)}));

    // Nine decimals must survive, so the reader may not round or cut the balance to a fixed number
    // of places.
    const auto nine = readBack<AccountStateMessage>(concat({str("0xaddr"), str("h"), str("0.123456789"), i64(7)}));
    EXPECT_EQ(nine.getBalance().scale(), 9);

    // A balance is required: an empty text is not read as zero or as absent, but refused just like
    // letters.
    EXPECT_THROW(readBack<AccountStateMessage>(concat({str("0xaddr"), str("h"), str(""), i64(7)})), DecodingException);
    EXPECT_THROW(readBack<AccountStateMessage>(concat({str("0xaddr"), str("h"), str("ten"), i64(7)})),
                 DecodingException);

    // The same value with scale 0 and scale 2 makes two different states.
    EXPECT_NE(AccountStateMessage("a", "h", dec("5"), 1), AccountStateMessage("a", "h", dec("5.00"), 1));
    // The two-argument form starts with a balance of 0, written as the one-character text 0, and a
    // closing number of 0.
    EXPECT_EQ(wireOf(AccountStateMessage("a", "h")), concat({str("a"), str("h"), str("0"), i64(0)}));
}

TEST(StateMessageWire, EmptyStringsStayEmptyAndReceiptsKeepTheirPadding) {
    // An empty string is a value in its own right here, unlike the optional texts of a transfer,
    // which come back as absent.
    const auto promoter = readBack<PromoterStateMessage>(wireOf(PromoterStateMessage("", "", "", 0)));
    EXPECT_EQ(promoter.getWalletAddress(), "");
    const auto receipt = test::sampleReceipt();
    EXPECT_EQ(readBack<ReceiptMessage>(wireOf(receipt)).getResult(), receipt.getResult());
}

TEST(StateMessageWire, StatesOfDifferentKindsDiffer) {
    const PromoterStateMessage promoter("x", "h", "w", 1);
    const AccountStateMessage account("x", "h");
    // Address and hash are the same in both, so only the kind of state can make them differ.
    const StateMessage& p = promoter;
    const StateMessage& a = account;
    EXPECT_FALSE(p == a);
}

TEST(TokenStateMessageWire, OnlyTheKindsOwnFieldsTravel) {
    auto definition = test::sampleTokenDefinition();
    // The kind byte comes after address and hash and tells the reader which fields follow. Kind 0
    // is a definition and has no balance among its fields, so the 99 set here is dropped and the
    // reader leaves the default 0.
    definition.setBalance(BigInt(99));
    const Bytes defBytes = wireOf(definition);
    EXPECT_EQ(defBytes, concat({str("token:tok-td"),
                                str("statehash-td"),
                                {0},
                                str("SYM"),
                                str("Token"),
                                i32(6),
                                str("1000000"),
                                str("250"),
                                str("0xissuertd")}));
    const auto defBack = readBack<TokenStateMessage>(defBytes);
    EXPECT_EQ(defBack.getBalance(), 0);
    EXPECT_EQ(defBack.getCap(), 1000000);

    // The reverse case: symbol, decimals and cap belong to a definition, so a holding loses them
    // on the wire. Setting them must not change what the other side reads, as the comparison with
    // the untouched sample shows.
    auto holding = test::sampleTokenHolding();
    holding.setSymbol("X");
    holding.setDecimals(4);
    holding.setCap(BigInt(5));
    const auto holdingBack = readBack<TokenStateMessage>(wireOf(holding));
    EXPECT_EQ(holdingBack.getSymbol(), "");
    EXPECT_EQ(holdingBack.getDecimals(), 0);
    EXPECT_EQ(holdingBack.getCap(), 0);
    EXPECT_EQ(holdingBack.getBalance(), holding.getBalance());
    EXPECT_NE(holding, holdingBack);  // the symbol never travelled
    EXPECT_EQ(holdingBack, readBack<TokenStateMessage>(wireOf(test::sampleTokenHolding())));

    // Kinds other than 0 take the holding layout, so the balance still travels. The byte is
    // signed: -1 goes out as 0xFF and must come back as -1, not 255.
    for (const int8_t kind : {int8_t{2}, int8_t{-1}}) {
        auto other = test::sampleTokenHolding();
        other.setKind(kind);
        const auto back = readBack<TokenStateMessage>(wireOf(other));
        EXPECT_EQ(back.getKind(), kind);
        EXPECT_EQ(back.getBalance(), other.getBalance());
    }

    // A cap of 0 is kept as a number here, whereas a token transaction can have no cap at all.
    TokenStateMessage zeroCap("token:z", "h", 0, "Z", "Zero", 0, BigInt(0), BigInt(0), "0xi");
    EXPECT_EQ(readBack<TokenStateMessage>(wireOf(zeroCap)).getCap(), 0);

    // The body of a holding is its balance text, and an empty one is refused because it is no
    // number.
    EXPECT_THROW(readBack<TokenStateMessage>(concat({str("tokbal:a:b"), str("h"), {1}, str("")})), DecodingException);
    EXPECT_NE(TokenStateMessage("a", "h", 0), TokenStateMessage("a", "h", 1));
}

// ---- block messages ----

TEST(BlockMessageWire, EmptyMainBlockIsHeaderRootsAndTenZeroCounts) {
    // Nine header and root fields are followed by ten list counts of four bytes each, which makes
    // the 40 zero bytes. The constructor takes eight lists; the other two start empty and still
    // write their counts.
    const MainBlockMessage block(1, "prev", 2, "hash", "sig", "pk", "tx", "st", "rc", {}, {}, {}, {}, {}, {}, {}, {});
    const Bytes expected = concat({i64(1), str("prev"), i64(2), str("hash"), str("sig"), str("pk"), str("tx"),
                                   str("st"), str("rc"), Bytes(40, 0)});
    EXPECT_EQ(wireOf(block), expected);
    const auto back = readBack<MainBlockMessage>(expected);
    EXPECT_EQ(back, block);
    EXPECT_TRUE(back.getTokenStateMessages().empty());
}

TEST(BlockMessageWire, ListsFollowTheWireOrder) {
    // Only some lists are filled, so a list written in the wrong place shifts the counts. The wire
    // has five transaction lists, then promoter states, account states, receipts and two more
    // lists. The elements follow their count directly, with no type code or length of their own.
    MainBlockMessage block(1, "p", 2, "h", "s", "k", "tx", "st", "rc", {test::sampleReward()}, {}, {}, {}, {},
                           {test::samplePromoterState()}, {test::sampleAccountState(), test::sampleAccountState("b")},
                           {test::sampleReceipt()});
    const Bytes expected = concat({i64(1),
                                   str("p"),
                                   i64(2),
                                   str("h"),
                                   str("s"),
                                   str("k"),
                                   str("tx"),
                                   str("st"),
                                   str("rc"),
                                   i32(1),
                                   wireOf(test::sampleReward()),
                                   i32(0),
                                   i32(0),
                                   i32(0),
                                   i32(0),
                                   i32(1),
                                   wireOf(test::samplePromoterState()),
                                   i32(2),
                                   wireOf(test::sampleAccountState()),
                                   wireOf(test::sampleAccountState("b")),
                                   i32(1),
                                   wireOf(test::sampleReceipt()),
                                   i32(0),
                                   i32(0)});
    EXPECT_EQ(wireOf(block), expected);
}

TEST(BlockMessageWire, ListCountsAreBounded) {
    const Bytes head =
        concat({i64(1), str("p"), i64(2), str("h"), str("s"), str("k"), str("tx"), str("st"), str("rc")});
    // 65536 receipts (three empty strings each) are accepted.
    Bytes many = concat({head, Bytes(28, 0), i32(65536)});
    // An empty string is just its four-byte length, so a receipt of three takes 12 zero bytes,
    // 786432 for all of them. The 28 zeros before are the seven empty lists ahead of the receipts,
    // and the 8 after are the two lists behind them.
    many.insert(many.end(), std::size_t{65536} * 12, 0);
    many.insert(many.end(), 8, 0);
    EXPECT_EQ(readBack<MainBlockMessage>(many).getReceipts().size(), 65536u);

    // The buffer ends right after the count. The bound must therefore be checked before any
    // element is read, or the error would be an underflow instead.
    for (const int32_t count : {65537, -1}) {
        ByteBuffer buf(concat({head, i32(count)}));
        MainBlockMessage m;
        try {
            m.read(buf);
            // Reached only when read returns normally. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "count " << count << " accepted";
        } catch (const DecodingException& e) {
            EXPECT_EQ(std::string(e.what()), "Illegal list length on wire: " + std::to_string(count) + " (max 65536)");
        }
    }
}

TEST(BlockMessageWire, EqualityComparesEveryListWithScale) {
    auto a = test::sampleMainBlock();
    auto b = test::sampleMainBlock();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // A copy of the list is changed and set back, so the blocks differ in a single balance. That
    // must be enough to make them unequal.
    auto states = b.getAccountStates();
    states[0].setBalance(dec("1.5"));
    b.setAccountStates(states);
    EXPECT_NE(a, b);
}

TEST(BlockMessageWire, AllTransactionsAndStatesInTheirFixedOrders) {
    const auto block = test::sampleMainBlock();
    std::vector<std::string> txKinds;
    // The pointers do not own the messages, so the block has to outlive them. Dereferencing inside
    // typeid gives the actual kind, where the pointer type alone would name the base. Rewards come
    // last in this order although they are the first list on the wire, so the two orders must not
    // be mixed up.
    for (const TransactionMessage* tx : block.getAllTransactions()) txKinds.push_back(typeid(*tx).name());
    const std::vector<std::string> expected = {
        typeid(PromoterTransactionMessage).name(),     typeid(PromoterTransactionMessage).name(),
        typeid(ExitPromoterTransactionMessage).name(), typeid(TransferTransactionMessage).name(),
        typeid(TransferTransactionMessage).name(),     typeid(SlashingTransactionMessage).name(),
        typeid(TokenTransactionMessage).name(),        typeid(RewardTransactionMessage).name()};
    EXPECT_EQ(txKinds, expected);
    const auto states = block.getAllStates();
    // Stops the test before the indexing below could run past the end. Promoter states come first,
    // then account states, with token states at the end.
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[0]->getAddress(), "03promoterps");
    EXPECT_EQ(states[1]->getAddress(), "0xaccounta");
    EXPECT_EQ(states[4]->getAddress(), test::sampleTokenHolding().getAddress());
}

TEST(BlockMessageWire, GenesisBlockLayout) {
    const GenesisBlockMessage genesis(3, "prev", 4, "hash", "", "", 2, {}, 0);
    // The two zero counts after the hash are the lengths of the empty signature and public key. A
    // genesis block without them is valid, and both fields stay in the layout.
    const Bytes expected = concat({i64(3), str("prev"), i64(4), str("hash"), i32(0), i32(0), i64(2), i32(0), i32(0)});
    EXPECT_EQ(wireOf(genesis), expected);
    const auto back = readBack<GenesisBlockMessage>(wireOf(test::sampleGenesisBlock()));
    EXPECT_EQ(back.getPromoters(), test::sampleGenesisBlock().getPromoters());
    EXPECT_EQ(back.getSignature(), "");
}

// ---- epoch messages ----

TEST(EpochMessageWire, ResponseWithoutEpoch) {
    const EpochResponseMessage none("02key", false, std::nullopt, {});
    // The wire order differs from the constructor: the count of main blocks comes before the
    // genesis flag. With flag 0 the message ends there.
    const Bytes expected = concat({str("02key"), {0}, i32(0), {0}});
    EXPECT_EQ(wireOf(none), expected);
    const auto back = readBack<EpochResponseMessage>(expected);
    EXPECT_FALSE(back.getIsEpochExists());
    EXPECT_FALSE(back.getGenesisBlock().has_value());
    EXPECT_TRUE(back.getMainBlocks().empty());
}

TEST(EpochMessageWire, GenesisFlagIsAnyNonZeroByte) {
    // Both flags are 2, which must read as true. Comparing with 1 would skip the genesis body and
    // leave its bytes unread.
    const Bytes bytes = concat({str("02key"), {2}, i32(0), {2}, wireOf(test::sampleGenesisBlock())});
    const auto back = readBack<EpochResponseMessage>(bytes);
    EXPECT_TRUE(back.getIsEpochExists());
    ASSERT_TRUE(back.getGenesisBlock().has_value());
    EXPECT_EQ(back.getGenesisBlock()->getHash(), "genesishash");
}

TEST(EpochMessageWire, RequestLayoutAndModeByte) {
    // The mode is a single byte between two eight-byte numbers, 17 bytes in all, with 1 for LIGHT
    // and 2 for FULL. Unlike a flag it is looked up, so an unknown value such as 3 is an error.
    EXPECT_EQ(wireOf(EpochRequestMessage(3, SyncMode::LIGHT, 0)), concat({i64(3), {1}, i64(0)}));
    const auto full = readBack<EpochRequestMessage>(concat({i64(3), {2}, i64(99)}));
    EXPECT_EQ(full.getSyncMode(), SyncMode::FULL);
    EXPECT_EQ(full.getBeforeHeight(), 99);
    try {
        readBack<EpochRequestMessage>(concat({i64(3), {3}, i64(0)}));
        ADD_FAILURE() << "mode byte 3 accepted";
    } catch (const DecodingException& e) {
        EXPECT_STREQ(e.what(), "Sync mode by name: 3 not found");
    }
}

// ---- handshake messages ----

TEST(HandshakeMessageWire, GreetingResponseForms) {
    GreetingResponseMessage::NodeInfoSet none;
    const GreetingResponseMessage shortForm("02uid", "", none);
    // The short constructor marks the response as accepted, hence the byte 1, while a
    // default-constructed one is not accepted until a read says so.
    EXPECT_EQ(wireOf(shortForm), concat({str("02uid"), str(""), i32(0), {1}, {0}}));
    EXPECT_FALSE(GreetingResponseMessage().getAccepted());

    const auto back = readBack<GreetingResponseMessage>(concat({str("02uid"), str(""), i32(0), {2}, {0}}));
    EXPECT_TRUE(back.getAccepted());
    EXPECT_TRUE(back.getNodesInfo().empty());
}

TEST(HandshakeMessageWire, NodesInfoIsAnInsertionOrderedSet) {
    const Bytes nodeA = concat({str("02a"), str("10.0.0.7"), i32(9190)});
    const Bytes nodeB = concat({str("02b"), str("10.0.0.8"), i32(-1)});
    // The count is 3 but the first node is repeated, so two entries remain, in order of first
    // appearance. The repeat must still be consumed, or the bytes after it would be misread. A
    // port of -1 passes through unchecked.
    const auto back =
        readBack<GreetingResponseMessage>(concat({str("02uid"), str("h"), i32(3), nodeA, nodeB, nodeA, {1}, {0}}));
    const auto& items = back.getNodesInfo().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].getUid(), "02a");
    EXPECT_EQ(items[1].getAddress().getPort(), -1);

    // Sets have the same limit as lists but their own wording, so the error tells which kind of
    // collection was refused.
    ByteBuffer buf(concat({str("02uid"), str("h"), i32(65537)}));
    GreetingResponseMessage m;
    try {
        m.read(buf);
        ADD_FAILURE() << "set count 65537 accepted";
    } catch (const DecodingException& e) {
        EXPECT_STREQ(e.what(), "Illegal set length on wire: 65537 (max 65536)");
    }
}

TEST(HandshakeMessageWire, ValuesAndIdentity) {
    EXPECT_NE(NodeInfo("k", NetworkAddress("h", 9190)), NodeInfo("k", NetworkAddress("h", 9191)));
    // 70000 does not fit into 16 bits, so the port must travel in a wider field, and reading sets
    // no range.
    EXPECT_EQ(readBack<GreetingMessage>(wireOf(GreetingMessage(70000, "u", "n", "d"))).getExternalPort(), 70000);
    EXPECT_EQ(GreetingMessage(1, "u", "n", "d"), GreetingMessage(1, "u", "n", "d"));
    // Heartbeats are compared by identity: an instance equals itself and no other, even though the
    // two have nothing to tell them apart.
    const HeartBeatMessage a;
    const HeartBeatMessage b;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
    EXPECT_EQ(NewClient(NodeInfo("k", NetworkAddress("h", 1))).toString(),
              "NewClient(nodeInfo=NodeInfo(uid=k, address=NetworkAddress(host=h, port=1)))");
}

}  // namespace
}  // namespace velmora
