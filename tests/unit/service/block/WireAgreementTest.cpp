/*
 * Checks that what one node accepts, a second node accepts too when it sees it only as decoded
 * message bytes. The fixture keeps two ledgers, A and B, with the same seeded states on separate
 * databases. A generator with a fixed seed makes signed transactions; those that A's transaction
 * manager takes are encoded, decoded and offered to B's manager, and the main block A builds from
 * its pool goes the same way into B's full validation. Outcomes are compared as text, so a
 * disagreement shows B's reason. Two narrower tests cover an empty data text and a pool row that
 * was saved without passing admission.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "service/block/BlockWorld.h"
#include "support/ledger/ScratchDatabase.h"
#include "validation/transaction/TxSamples.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/Clock.h"
#include "velmora/util/EquivocationProof.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/util/TokenOp.h"
#include "velmora/validation/block/BlockValidationPipeline.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::test {
namespace {

inline const TestKey& keyD() {
    static TestKey k(0x66);
    return k;
}

// What a peer's inbound handler makes of a gossiped transaction: its message written, read back into an empty
// message of its kind and converted.
template <class Msg>
std::shared_ptr<UnconfirmedTransaction> decodeAs(ByteBuffer& buffer) {
    Msg message;
    message.read(buffer);
    return MessageUtil::ofUnMessage(message);
}

// The bytes are written by the message that ofUTx picks and read by the type chosen here from the
// kind, so the two choices have to match. A kind without a decoding case ends in the throw;
// callers run this inside refusalOf, where that appears as the refusal "Wrong type" and not as a
// crash of the test.
std::shared_ptr<UnconfirmedTransaction> overTheWire(const UnconfirmedTransaction& sent) {
    ByteBuffer buffer;
    MessageUtil::ofUTx(sent)->write(buffer);
    switch (sent.kind()) {
        case TransactionKind::TRANSFER:
            return decodeAs<TransferTransactionMessage>(buffer);
        case TransactionKind::PROMOTER:
            return decodeAs<PromoterTransactionMessage>(buffer);
        case TransactionKind::EXIT_PROMOTER:
            return decodeAs<ExitPromoterTransactionMessage>(buffer);
        case TransactionKind::SLASHING:
            return decodeAs<SlashingTransactionMessage>(buffer);
        case TransactionKind::TOKEN:
            return decodeAs<TokenTransactionMessage>(buffer);
        case TransactionKind::REWARD:
            break;
    }
    throw std::logic_error("Wrong type");
}

// A proposal as a peer's consensus handler receives it.
std::shared_ptr<MainBlock> proposalOverTheWire(const MainBlock& block) {
    ByteBuffer buffer;
    MessageUtil::ofPendingBlock(block).write(buffer);
    PendingBlockMessage received;
    received.read(buffer);
    return MessageUtil::ofMessage(received);
}

// Turns an outcome into a string so that one EXPECT_EQ against "accepted" both checks it and
// prints the reason when it differs. Anything thrown that does not derive from std::exception
// passes through and fails the test.
std::string refusalOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

// Node A (the fixture's ledger, a producer) and node B (key D) on equal chains, each on a database of its own:
// what A admits and builds is handed to B in its wire form.
class WireAgreementTest : public BlockWorld {
protected:
    void SetUp() override {
        // The logger is captured before the base set-up runs, so what that set-up logs under this
        // name already reaches the sink. The expectations on warnings() compare the whole list,
        // from here on.
        sink = captureLogger("MainBlockService");
        BlockWorld::SetUp();
        // A skip or a fatal assertion in the base SetUp only returns from that function, so it has
        // to be checked here; otherwise the lines below would go on to use a ledger that may not
        // exist.
        if (IsSkipped() || HasFatalFailure()) return;
        second = ScratchDatabase::open(GetParam(), "wire");
        ASSERT_NE(second, nullptr);
        other = std::make_unique<Ledger>(second->db(), consensus, keyD(), dir / "d");
        // B's clock stands at A's time, so a transaction or block stamped by A is not judged early
        // or late at B because of the time the test takes.
        other->ctx.clock->setFixed(clock().nowMillis());
        // Both ledgers receive identical states. If only one were funded, a refusal at B could
        // come from a different balance instead of from the wire form, which is what the tests
        // want to isolate.
        for (Ledger* l : {ledger.get(), other.get()}) {
            l->seed();
            // Coins for the user's registrations and for the wallets of A and B, which create tokens, report
            // and exit.
            l->commitStates({std::make_shared<AccountState>(userKey().address(), Decimal::parse("100000.00000000"), 0),
                             std::make_shared<AccountState>(keyA().address(), Decimal::parse("1000.00000000"), 0),
                             std::make_shared<AccountState>(keyB().address(), Decimal::parse("1000.00000000"), 0)});
        }
    }
    void TearDown() override {
        // The ledger goes before the ScratchDatabase whose handle it was built on. The logger name
        // is dropped last, which takes it out of spdlog's global registry before the next test
        // captures it again.
        other.reset();
        second.reset();
        BlockWorld::TearDown();
        spdlog::drop("MainBlockService");
    }

    LedgerContext& A() { return ledger->ctx; }
    LedgerContext& B() { return other->ctx; }

    // B's full check of a new block on its tip, as its consensus handler runs it; the refusal, or "accepted".
    std::string checkAtB(const MainBlock& block) {
        // Tip and last main block are read outside refusalOf, so a failure to load them surfaces
        // as a test error and not as a refusal of the block. The block is validated but not stored
        // here, so later rounds are checked against the same tip.
        auto tip = B().blockManager->lastBlock();
        auto lastMain = B().blockManager->lastMainBlock();
        return refusalOf([&] {
            B().mainBlockValidator->validate(block, *tip, *lastMain, true,
                                             BlockValidationPipeline(B().mainBlockValidator->checkFull()));
        });
    }

    // Keeps lines of exactly the warn level, in the order they were logged; errors and
    // informational lines are left out.
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& line : sink->lines()) {
            if (line.level == spdlog::level::warn) out.push_back(line.text);
        }
        return out;
    }

    std::shared_ptr<CapturingSink> sink;
    std::unique_ptr<ScratchDatabase> second;
    std::unique_ptr<Ledger> other;
};

// Random bodies of every kind, each signed for the chain; many are valid, some are not (A refuses those).
class BodyMaker {
public:
    // Chain and consensus are kept by reference and have to outlive the maker. The seed fixes the
    // engine's output, so a failing run can be repeated with the same build.
    BodyMaker(uint64_t seed, const ChainSpec& chain, const ConsensusProperties& consensus, int64_t now)
        : rng_(seed), chain_(chain), consensus_(consensus), now_(now) {}

    // Gives 0 to n - 1 inclusive, so n must be at least 1. The standard does not fix how the
    // distribution maps engine output, so the same seed can yield other bodies with another
    // standard library.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // The value in a randomly chosen one of its equal spellings: trailing zeros up to 8 decimals, or the
    // exponent form when it has no fraction.
    std::string spell(const std::string& plain) {
        // The input may have at most 8 decimals, so that no setScale call has to drop digits. For
        // "0.1" the default case gives 0.1, 0.10 or 0.100; for "2.12345678" the target scale of 8
        // to 10 is capped at 8 and the value stays as it is. The lower bound of 0 covers values
        // whose scale is negative.
        Decimal value = Decimal::parse(plain);
        switch (pick(4)) {
            case 0:
                return value.toPlainString();
            case 1:
                return value.setScale(8, RoundingMode::UNNECESSARY).toPlainString();
            case 2:
                return value.stripTrailingZeros().toString();  // 2E+3 and the like
            default: {
                const int32_t scale = std::max<int32_t>(value.scale(), 0) + pick(3);
                return value.setScale(std::min<int32_t>(scale, 8), RoundingMode::UNNECESSARY).toPlainString();
            }
        }
    }
    // The limit counts bytes, not characters: the euro sign takes three and the emoji four.
    // Stopping before a piece that does not fit keeps multi-byte sequences whole. With maxBytes
    // 12, up to 6 pieces are drawn, but a run of emoji ends after three. The quote, backslash and
    // tab probe places where text might need escaping.
    std::string text(std::size_t maxBytes) {
        static const std::vector<std::string> pieces = {"a",  "Z",  "0",  " ", "\u20ac", "\u00e9", "\xf0\x9f\x99\x82",
                                                        "\\", "\"", "\t", "x"};
        std::string out;
        const int n = pick(static_cast<int>(maxBytes / 2) + 1);
        for (int i = 0; i < n; ++i) {
            const std::string& p = pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
            if (out.size() + p.size() > maxBytes) break;
            out += p;
        }
        return out;
    }
    // Absent and empty are separate outcomes because the two could be treated differently on the
    // way to a peer. The last case can also yield an empty string, when text draws zero pieces.
    std::optional<std::string> optionalText(std::size_t maxBytes) {
        switch (pick(3)) {
            case 0:
                return std::nullopt;
            case 1:
                return std::string();
            default:
                return text(maxBytes);
        }
    }
    std::string spelledAddress(const std::string& address) {
        switch (pick(3)) {
            case 0:
                return address;
            case 1: {
                // Only the hex digits are raised; the "0x" prefix stays in lower case. The lambda
                // takes unsigned char because std::toupper is undefined for negative values other
                // than EOF.
                std::string upper = "0x" + address.substr(2);
                std::transform(upper.begin() + 2, upper.end(), upper.begin() + 2,
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                return upper;
            }
            default:
                return AddressUtils::toChecksumAddress(address);
        }
    }
    // Absent, empty, or the recipient in one of its spellings (n - 2 times in n).
    std::optional<std::string> recipientOf(int n) {
        // n has to be at least 3 for a recipient to occur. Transfers pass 6 and get one four times
        // in six; token operations pass 3 and get one once in three.
        switch (pick(n)) {
            case 0:
                return std::nullopt;
            case 1:
                return std::string();
            default:
                return spelledAddress(recipientKey().address());
        }
    }
    std::string hex64() {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < 64; ++i) out += digits[pick(16)];
        return out;
    }

    // The nonce is set before signing, since a later change would leave a signature made over
    // other content. The concrete type is kept so that callers can still use its own getters.
    template <class U>
    std::shared_ptr<U> signed_(std::shared_ptr<U> tx, const TestKey& from, int64_t nonce) {
        tx->setNonce(nonce);
        Ledger::sign(*tx, from, chain_);
        return tx;
    }

    std::shared_ptr<UnconfirmedTransaction> transfer(int64_t nonce) {
        static const std::vector<std::string> amounts = {"0", "1", "1.5", "0.1", "2.12345678", "10", "3.3", "0.05"};
        // An amount of "0" together with absent or empty data is a body that A refuses, so this
        // list also feeds the refusal path of the main test.
        const std::string amount = spell(amounts[static_cast<std::size_t>(pick(static_cast<int>(amounts.size())))]);
        const auto recipient = recipientOf(6);
        auto tx = std::make_shared<UnconfirmedTransferTx>(now_, Decimal::parse(spell(pick(2) ? "0.01" : "0.25")),
                                                          userKey().address(), "", "", userKey().publicHex(),
                                                          Decimal::parse(amount), recipient, optionalText(256));
        return signed_(tx, userKey(), nonce);
    }
    std::shared_ptr<UnconfirmedTransaction> registration(int64_t nonce) {
        // Each registration gets a fresh random node key, while the user's account stays the
        // sender. The fixed first byte rules out an all-zero secret. Fee and amount come from the
        // consensus settings, so only their spelling varies.
        Bytes secret(32, 0);
        for (auto& b : secret) b = static_cast<uint8_t>(pick(256));
        secret[0] = 0x21;
        const TestKey node(secret);
        auto tx = std::make_shared<UnconfirmedPromoterTx>(
            now_, Decimal::parse(spell(consensus_.getFeePromoterTx().toPlainString())), userKey().address(), "", "",
            userKey().publicHex(), node.publicHex(),
            Decimal::parse(spell(consensus_.getAmountPromoterTx().toPlainString())));
        return signed_(tx, userKey(), nonce);
    }
    std::shared_ptr<UnconfirmedTransaction> exit(int64_t nonce) {
        auto tx = std::make_shared<UnconfirmedExitPromoterTx>(now_, Decimal::parse(spell("0.01")), keyB().address(), "",
                                                              "", keyB().publicHex(), keyB().publicHex());
        return signed_(tx, keyB(), nonce);
    }
    std::shared_ptr<UnconfirmedTransaction> token(int64_t nonce) {
        // Four in five are creations, which carry a cap from 1 to 1000000; a transfer has one half
        // of the time. The amount is drawn independently, from 0 to 999 or absent, so it can
        // exceed the cap.
        const bool create = pick(5) != 0;
        const std::string fee = create ? consensus_.getFeeCreateTokenTx().toPlainString() : "0.01";
        std::optional<BigInt> cap;
        std::optional<BigInt> amount;
        if (create || pick(2)) cap = BigInt(1 + pick(1000000));
        if (pick(2)) amount = BigInt(pick(1000));
        const auto recipient = recipientOf(3);
        // C++ leaves the evaluation order of function arguments open, so the draws made inside
        // this call may be consumed in a different order by another compiler, which also changes
        // the bodies that follow.
        auto tx = std::make_shared<UnconfirmedTokenTx>(now_, Decimal::parse(spell(fee)), keyA().address(), "", "",
                                                       keyA().publicHex(), create ? TokenOp::CREATE : TokenOp::TRANSFER,
                                                       create ? std::string() : "tok" + std::to_string(pick(3)),
                                                       text(12), text(40), pick(19), cap, amount, recipient);
        return signed_(tx, keyA(), nonce);
    }
    std::shared_ptr<UnconfirmedTransaction> report(int64_t nonce) {
        // The offender's own key signs both votes, for the same slot and stage but for two hashes,
        // so the proof is a genuine double vote. Two draws of 64 hex digits coincide with
        // negligible probability, so a and b can be taken as different.
        const TestKey& offender = pick(2) ? keyB() : keyC();
        const int64_t slot = 1 + pick(1000);
        const int32_t stage = 1 + pick(3);
        const std::string a = hex64();
        const std::string b = hex64();
        const auto vote = [&](const std::string& h) {
            return SignatureUtils::sign(EquivocationProof::voteDigest(stage, h, offender.publicHex(), slot),
                                        offender.key.getPrivate());
        };
        auto tx = std::make_shared<UnconfirmedSlashingTx>(now_, Decimal::parse(spell("0")), keyA().address(), "", "",
                                                          keyA().publicHex(), offender.publicHex(), slot, stage, a,
                                                          vote(a), b, vote(b));
        return signed_(tx, keyA(), nonce);
    }

private:
    std::mt19937_64 rng_;
    const ChainSpec& chain_;
    const ConsensusProperties& consensus_;
    int64_t now_;
};

std::string nameOf(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::TRANSFER:
            return "transfer";
        case TransactionKind::REWARD:
            return "reward";
        case TransactionKind::PROMOTER:
            return "registration";
        case TransactionKind::EXIT_PROMOTER:
            return "exit";
        case TransactionKind::SLASHING:
            return "slashing report";
        case TransactionKind::TOKEN:
            return "token operation";
    }
    return "?";
}

// The amount is printed with toString, which keeps an exponent spelling such as 2E+3 visible. Data
// is quoted so that an empty text can be told from an absent one.
std::string describe(const UnconfirmedTransaction& tx) {
    std::string out = nameOf(tx.kind()) + " " + tx.getHash();
    if (const auto* t = dynamic_cast<const UnconfirmedTransferTx*>(&tx)) {
        out += " amount=" + t->getAmount().toString() + " recipient=" + t->getRecipientAddress().value_or("<absent>") +
               " data=" + (t->getData() ? "\"" + *t->getData() + "\"" : "<absent>");
    }
    if (const auto* t = dynamic_cast<const UnconfirmedTokenTx*>(&tx)) {
        out += " recipient=" + (t->getRecipient() ? "\"" + *t->getRecipient() + "\"" : "<absent>");
    }
    return out;
}

TEST_P(WireAgreementTest, WhatANodeAdmitsAndBuildsItsPeersAdmitAndAccept) {
    std::map<TransactionKind, int> admitted;
    int cases = 0;
    BodyMaker make(20261228, *A().chainSpec, consensus, clock().nowMillis());
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Numbering restarts at 0 in each round because no built block is applied: the block is
        // only validated and both pools are emptied, so the accounts stay where the seeding left
        // them.
        std::map<std::string, int64_t> nonces;  // next nonce per sender within the round
        // cases is advanced in the loop header, so the continue after a refusal still counts the
        // body and the total comes to 30 * 10 = 300.
        for (int i = 0; i < 10; ++i, ++cases) {
            std::shared_ptr<UnconfirmedTransaction> tx;
            // Out of eight draws, three give a transfer, two a token operation and one each of the
            // others. Kinds with the same sender share one counter: registrations and transfers
            // use the user's, tokens and reports that of key A.
            switch (make.pick(8)) {
                case 0:
                    tx = make.registration(nonces[userKey().address()]);
                    break;
                case 1:
                    tx = make.exit(nonces[keyB().address()]);
                    break;
                case 2:
                case 3:
                    tx = make.token(nonces[keyA().address()]);
                    break;
                case 4:
                    tx = make.report(nonces[keyA().address()]);
                    break;
                default:
                    tx = make.transfer(nonces[userKey().address()]);
            }
            // Described before add, because admission may change the object it is given: an empty
            // data text is absent afterwards, and the failure message should show what was
            // submitted.
            const std::string what = describe(*tx);
            std::shared_ptr<UnconfirmedTransaction> pooled;
            try {
                pooled = A().txManager->add(tx);
            } catch (const std::exception&) {
                continue;  // A refuses it: nothing to agree on
            }
            // The counter moves only on admission. If nonce 0 is refused, the sender's next body
            // uses 0 again and leaves no gap that would make later ones fail.
            ++nonces[pooled->getSenderAddress()];
            ++admitted[pooled->kind()];
            // B receives the form that A pooled, not the one that was submitted, since the pooled
            // form is what a peer would be sent.
            const std::string atB = refusalOf([&] { B().txManager->add(overTheWire(*pooled)); });
            EXPECT_EQ(atB, "accepted") << what;
        }
        auto built = A().blockManager->createMainBlock();
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(checkAtB(*proposalOverTheWire(*built)), "accepted");
        // Both pools must be emptied together; a transaction left in either one would meet a new
        // one with the same sender and nonce in the next round.
        A().txManager->deleteUnTx();
        B().txManager->deleteUnTx();
    }
    EXPECT_EQ(cases, 300);
    // Guards against an empty success: if A refused nearly everything, the agreement checks above
    // would hold without testing much. REWARD is left out because the maker does not produce it.
    for (TransactionKind kind : {TransactionKind::TRANSFER, TransactionKind::PROMOTER, TransactionKind::EXIT_PROMOTER,
                                 TransactionKind::TOKEN, TransactionKind::SLASHING}) {
        EXPECT_GE(admitted[kind], 5) << nameOf(kind);
    }
}

TEST_P(WireAgreementTest, AnEmptyDataTextIsPooledAbsentAndAZeroTransferWithItIsRefused) {
    // The maker serves only to sign here; signed_ draws no random numbers, so the seed has no
    // effect.
    BodyMaker make(1, *A().chainSpec, consensus, clock().nowMillis());
    const auto transfer = [&](const std::string& amount, std::optional<std::string> data, int64_t nonce) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(clock().nowMillis(), Decimal::parse("0.01"),
                                                          userKey().address(), "", "", userKey().publicHex(),
                                                          Decimal::parse(amount), recipientKey().address(), data);
        return make.signed_(tx, userKey(), nonce);
    };
    // Absent and empty data hash alike; the wire carries both as absent.
    auto zero = transfer("0", std::string(), 0);
    EXPECT_EQ(zero->getHash(), transfer("0", std::nullopt, 0)->getHash());
    EXPECT_EQ(refusalOf([&] { A().txManager->add(zero); }), "A transfer must move value or carry data");
    EXPECT_EQ(A().uTransactionRepo->findOneByHash(zero->getHash()), nullptr);

    // Nonce 0 is used again because the refused zero transfer took no place in the pool.
    auto moving = transfer("1", std::string(), 0);
    // The hash is taken before add. Finding the pooled row by it afterwards shows that turning the
    // empty data into absent data did not change the transaction's identity, so the signature
    // still fits.
    const std::string hash = moving->getHash();
    EXPECT_EQ(refusalOf([&] { A().txManager->add(moving); }), "accepted");
    auto pooled = std::dynamic_pointer_cast<UnconfirmedTransferTx>(A().uTransactionRepo->findOneByHash(hash));
    ASSERT_NE(pooled, nullptr);
    EXPECT_FALSE(pooled->getData().has_value());
    EXPECT_FALSE(moving->getData().has_value());
    EXPECT_EQ(refusalOf([&] { B().txManager->add(overTheWire(*moving)); }), "accepted");

    // A zero transfer that does carry data moves through both.
    auto note = transfer("0", std::string("memo"), 1);
    EXPECT_EQ(refusalOf([&] { A().txManager->add(note); }), "accepted");
    EXPECT_EQ(refusalOf([&] { B().txManager->add(overTheWire(*note)); }), "accepted");
}

TEST_P(WireAgreementTest, TheProducerDropsWhatItsPeersWouldRefuseAndKeepsTheSendersLaterNonces) {
    // Pooled as earlier code admitted it: a zero transfer with an empty data text, which reaches the peers
    // without data; then the same sender's next nonce, and another sender's transfer.
    BodyMaker make(2, *A().chainSpec, consensus, clock().nowMillis());
    // Saves straight to the repository and so bypasses the checks of txManager->add, which would
    // refuse the first of the three rows with the very message expected below.
    const auto store = [&](const TestKey& from, const std::string& amount, std::optional<std::string> data,
                           int64_t nonce) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(clock().nowMillis(), Decimal::parse("0.01"), from.address(),
                                                          "", "", from.publicHex(), Decimal::parse(amount),
                                                          recipientKey().address(), data);
        make.signed_(tx, from, nonce);
        A().uTransferTransactionRepo->save(*tx);
        return tx;
    };
    auto bad = store(userKey(), "0", std::string(), 0);
    auto later = store(userKey(), "2", std::nullopt, 1);
    auto fine = store(keyB(), "3", std::nullopt, 0);

    // Once the user's nonce 0 is dropped, nonce 1 no longer follows the account's state, so it
    // stays out of the block but remains in the pool. Key B's transfer has its own numbering and
    // is the only one taken.
    auto built = A().blockManager->createMainBlock();
    ASSERT_NE(built, nullptr);
    std::vector<std::string> transfers;
    for (const auto& tx : built->getTransferTxList()) transfers.push_back(tx->getHash());
    EXPECT_EQ(transfers, std::vector<std::string>{fine->getHash()});
    // Comparing the full list also shows that passing over the later nonce logs no warning; only
    // the dropped row does.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Dropping unminable tx " + bad->getHash() + " from " +
                                                   userKey().address() + ": A transfer must move value or carry data"});
    EXPECT_EQ(A().uTransactionRepo->findOneByHash(bad->getHash()), nullptr);
    EXPECT_NE(A().uTransactionRepo->findOneByHash(later->getHash()), nullptr);
    EXPECT_NE(A().uTransactionRepo->findOneByHash(fine->getHash()), nullptr);
    EXPECT_EQ(checkAtB(*proposalOverTheWire(*built)), "accepted");

    // The next build takes the later nonce no more: the sender's nonce 0 is gone.
    EXPECT_EQ(A().blockManager->createMainBlock()->getTransferTxList().size(), 1u);
}

// TEST_P cases run only for the parameters given by an instantiation; each of them reaches SetUp
// through GetParam, which selects the database.
VELMORA_INSTANTIATE_DB_TEST(WireAgreementTest);

}  // namespace
}  // namespace velmora::test
