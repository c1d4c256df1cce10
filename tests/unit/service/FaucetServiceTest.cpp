/*
 * Drives the faucet service over a seeded ledger and checks when it pays, what it writes and what
 * it refuses. A paid drip leaves two traces, a signed transfer among the pending transactions and
 * a drip record, and the tests read both back; a refused one must leave neither. The cooldown
 * follows from the stored records and the test clock, so tests plant records or advance the clock
 * instead of waiting. The fixture's settings, ledger and clock are the ones the service works
 * with, so a change to them shows at the next drip.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "service/block/BlockWorld.h"
#include "velmora/exception/FaucetCooldownException.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/property/FaucetProperties.h"
#include "velmora/property/SettingsException.h"
#include "velmora/repo/FaucetDripRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/service/FaucetService.h"
#include "velmora/service/transaction/VelmoraTxManager.h"
#include "velmora/util/AddressUtils.h"
#include "velmora/util/ChainSpec.h"

namespace velmora::test {
namespace {

// In milliseconds, like the clock and the drip times; the retry delay of a refused drip is in
// seconds, so expected values differ by a factor of 1000.
constexpr int64_t HOUR = 3'600'000;
constexpr const char* TESTNET = "velmora-testnet";

// What the faucet logs, as "level message" lines.
class LogCapture {
public:
    // Create the capture before the call whose lines are wanted, since it takes over the logger
    // name from that moment on.
    LogCapture() {
        auto logger =
            std::make_shared<spdlog::logger>("FaucetService", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
        // Level and message only, without a timestamp, so that a test can compare the start of a
        // line exactly.
        logger->set_pattern("%l %v");
        // register_logger throws when the name is already taken, so an earlier logger of that name
        // has to go first.
        spdlog::drop("FaucetService");
        spdlog::register_logger(logger);
    }
    // The sink writes into out_ by reference, so the registry must let go of the logger before
    // out_ is destroyed.
    ~LogCapture() { spdlog::drop("FaucetService"); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

// An upper-case spelling of an address ("0x" kept lower).
std::string upper(const std::string& address) {
    std::string out = address;
    for (std::size_t i = 2; i < out.size(); ++i) {
        // Lower-case and upper-case ASCII letters are 32 apart: 'a' is 97 and 'A' is 65. Digits
        // fall outside the range and stay.
        if (out[i] >= 'a' && out[i] <= 'f') out[i] = static_cast<char>(out[i] - 32);
    }
    return out;
}

TEST(FaucetSettingsTest, ClientIpsAreCutToSixtyFourBytesOfWholeCharacters) {
    const std::string ipv6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
    EXPECT_EQ(FaucetService::cutIp(ipv6), ipv6);
    EXPECT_EQ(FaucetService::cutIp(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(FaucetService::cutIp(std::string(65, 'a')), std::string(64, 'a'));
    // A two-byte character across the cut is dropped whole.
    EXPECT_EQ(FaucetService::cutIp(std::string(63, 'a') + "\xC3\xA9" + "b"), std::string(63, 'a'));
}

// A funded faucet account (the user of the seeded chain, 1000 coins) on a test network.
class FaucetServiceTest : public BlockWorld {
protected:
    void SetUp() override {
        // Set before the base SetUp, so that whatever it builds from the consensus settings
        // already sees the test network.
        consensus.setNetworkId(TESTNET);
        BlockWorld::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the ledger is used.
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        // The seeded chain's user key becomes the faucet key, which gives the faucet a balance to
        // pay from.
        props.setSecret(userKey().secretHex());
        drips = std::make_unique<FaucetDripRepo>(db());
        faucet = std::make_unique<FaucetService>(props, consensus, *ledger->ctx.txManager, *drips, db(),
                                                 *ledger->ctx.chainSpec, clock());
    }
    void TearDown() override {
        // The service was given the repo, the transaction manager and the database, so it goes
        // first, then the repo, and the base fixture's objects last.
        faucet.reset();
        drips.reset();
        BlockWorld::TearDown();
    }

    // Plants an earlier drip straight in the repo, with a placeholder hash and no transfer behind
    // it. This lets a test choose any age, even one in the future, without moving the clock or
    // adding to the pending count.
    void record(const std::string& address, const std::string& ip, int64_t createdAt) {
        FaucetDrip drip(address, ip, "h", createdAt);
        drips->save(drip);
    }
    std::shared_ptr<UnconfirmedTransferTx> pending(const std::string& hash) {
        // The cast gives null for a transaction that is not a transfer.
        return std::dynamic_pointer_cast<UnconfirmedTransferTx>(ledger->ctx.uTransactionRepo->findOneByHash(hash));
    }
    int64_t pendingCount() { return ledger->ctx.txManager->mempoolSize(); }

    FaucetProperties props;
    std::unique_ptr<FaucetDripRepo> drips;
    std::unique_ptr<FaucetService> faucet;
};

TEST_P(FaucetServiceTest, SecretAndNetworkDecideWhetherTheFaucetRuns) {
    // The two flags are separate because a node can have a usable faucet key and still not run the
    // faucet: a secret on the main network gives an address but leaves the service disabled.
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        std::string network;
        bool enabled;
        bool hasAddress;
        const char* logged;  // the announce line's level and start, or "" for none
    };
    const std::string secret = userKey().secretHex();
    const std::vector<Case> cases = {
        {"no secret", std::nullopt, TESTNET, false, false, ""},
        {"empty secret", std::string(), TESTNET, false, false, ""},
        {"blank secret", std::string(" \t "), TESTNET, false, false, ""},
        {"secret on a test network", secret, TESTNET, true, true, "info Testnet faucet ENABLED on network "},
        {"secret padded with blanks", "  " + secret + "\n", TESTNET, true, true, "info Testnet faucet ENABLED"},
        {"secret on the main network", secret, "velmora", false, true,
         "warning velmora.faucet.secret is set but consensus.network-id is the MAINNET id 'velmora' \u2014 faucet "
         "refused and disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaucetProperties settings;
        settings.setSecret(c.secret);
        ConsensusProperties network;
        network.setNetworkId(c.network);
        // Built anew for each case from local settings; it hides the fixture's faucet of the same
        // name.
        FaucetService faucet(settings, network, *ledger->ctx.txManager, *drips, db(), *ledger->ctx.chainSpec, clock());
        EXPECT_EQ(faucet.enabled(), c.enabled);
        ASSERT_EQ(faucet.address().has_value(), c.hasAddress);
        if (c.hasAddress) {
            EXPECT_EQ(*faucet.address(), userKey().address());
        }
        // Captures only what announce logs, since the service is already constructed by now.
        LogCapture log;
        faucet.announce();
        if (*c.logged == '\0') {
            EXPECT_EQ(log.text(), "");
        } else {
            // rfind with position 0 can match only at the very start, so this is a starts-with
            // test on the first logged line.
            EXPECT_EQ(log.text().rfind(c.logged, 0), 0u) << log.text();
        }
        if (c.enabled) {
            // The amount and cooldown come from the default settings here, as the case sets
            // nothing but the secret: 10 per drip and 24 hours.
            EXPECT_NE(
                log.text().find(TESTNET + std::string(": 10 per drip from ") + userKey().address() + ", cooldown 24 h"),
                std::string::npos)
                << log.text();
        } else {
            // Holds for a missing secret and for the main network alike: a disabled faucet answers
            // as if it did not exist. An exception of another type would leave the test body and
            // fail it.
            try {
                faucet.drip(recipientKey().address(), "10.0.0.1");
                ADD_FAILURE() << "drip ran without a faucet";
            } catch (const NotFoundException& e) {
                EXPECT_STREQ(e.what(), "No faucet on this node");
            }
        }
    }
}

TEST_P(FaucetServiceTest, AnUnusableSecretIsNamedButNeverShown) {
    const std::vector<std::string> secrets = {"not-hex-at-all", std::string(64, '0'), std::string(66, 'a'),
                                              "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        FaucetProperties settings;
        settings.setSecret(secret);
        ConsensusProperties network;
        network.setNetworkId(TESTNET);
        // Construction stands outside the try block because it must accept even an unusable
        // secret; the refusal is expected from announce.
        FaucetService faucet(settings, network, *ledger->ctx.txManager, *drips, db(), *ledger->ctx.chainSpec, clock());
        LogCapture log;
        try {
            faucet.announce();
            ADD_FAILURE() << "an unusable secret was taken";
        } catch (const SettingsException& e) {
            EXPECT_STREQ(e.what(), "velmora.faucet.secret is not a usable private key");
        }
        // Checked after the exception as well, so neither the fixed message above nor a log line
        // may carry the configured text.
        EXPECT_EQ(log.text().find(secret), std::string::npos);
    }
}

TEST_P(FaucetServiceTest, ADripPaysTheAmountInASignedTransferAndRecordsIt) {
    LogCapture log;
    const int64_t now = clock().nowMillis();
    // Surrounding blanks and upper-case letters are accepted on input; the result, the transfer
    // and the record below must all hold the plain lower-case address.
    const FaucetDripResult result = faucet->drip("  " + upper(recipientKey().address()) + " ", "10.0.0.7");

    EXPECT_EQ(result.address, recipientKey().address());
    EXPECT_EQ(result.amount, Decimal::parse("10"));  // the setting as written
    // The returned hash is the link between the answer, the pending transfer and the drip record,
    // so the transfer is looked up by it.
    const auto tx = pending(result.hash);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(tx->getSenderAddress(), userKey().address());
    EXPECT_EQ(tx->getPublicKey(), userKey().publicHex());
    EXPECT_EQ(tx->getRecipientAddress(), recipientKey().address());
    EXPECT_EQ(tx->getAmount(), Decimal::parse("10.00000000"));
    EXPECT_EQ(tx->getFee(), Decimal::parse("0.01000000"));
    EXPECT_EQ(tx->getData(), std::optional<std::string>("faucet"));
    EXPECT_EQ(tx->getNonce(), 0);
    EXPECT_EQ(tx->getTimestamp(), now);

    const auto drip = drips->findFirstByIpOrderByCreatedAtDesc("10.0.0.7");
    ASSERT_NE(drip, nullptr);
    EXPECT_EQ(drip->getAddress(), recipientKey().address());
    EXPECT_EQ(drip->getTxHash(), result.hash);
    EXPECT_EQ(drip->getCreatedAt(), now);
    EXPECT_NE(log.text().find("info Faucet drip 10 -> " + recipientKey().address() + " (" + result.hash + ")"),
              std::string::npos)
        << log.text();

    // The next drip, a cooldown later, takes the next nonce.
    clock().advance(24 * HOUR);
    const FaucetDripResult second = faucet->drip(recipientKey().address(), "10.0.0.7");
    // No block is made in between, so the first transfer is still pending and the nonce must count
    // it to reach 1.
    EXPECT_EQ(pending(second.hash)->getNonce(), 1);
}

TEST_P(FaucetServiceTest, AddressesAreCheckedBeforeAnythingIsPaid) {
    struct Case {
        std::string address;
        const char* error;
    };
    const std::string recipient = recipientKey().address();
    // Flips the case of the first letter found in the checksum spelling. The address is the same
    // but its checksum no longer matches, and the loop stops after one letter so that nothing else
    // differs.
    std::string mixedWrong = AddressUtils::toChecksumAddress(recipient);
    for (std::size_t i = 2; i < mixedWrong.size(); ++i) {
        if (mixedWrong[i] >= 'a' && mixedWrong[i] <= 'f') {
            mixedWrong[i] = static_cast<char>(mixedWrong[i] - 32);
            break;
        }
        if (mixedWrong[i] >= 'A' && mixedWrong[i] <= 'F') {
            mixedWrong[i] = static_cast<char>(mixedWrong[i] + 32);
            break;
        }
    }
    const std::vector<Case> cases = {
        {"0X" + recipient.substr(2), "Invalid address"},
        {recipient.substr(0, 41), "Invalid address"},
        {recipient + "0", "Invalid address"},
        {"", "Invalid address"},
        {mixedWrong, "Invalid address"},
        {userKey().address(), "That is the faucet's own address"},
        {upper(userKey().address()), "That is the faucet's own address"},
        {AddressUtils::toChecksumAddress(userKey().address()), "That is the faucet's own address"},
        // Passes the address check, then the intake's recipient format refuses it.
        {recipient.substr(2), "Recipient address is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        try {
            faucet->drip(c.address, "10.0.0.1");
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    EXPECT_EQ(pendingCount(), 0);
    EXPECT_EQ(drips->findFirstByIpOrderByCreatedAtDesc("10.0.0.1"), nullptr);
    // A checksum spelling is accepted.
    EXPECT_EQ(faucet->drip(AddressUtils::toChecksumAddress(recipient), "10.0.0.1").address, recipient);
}

TEST_P(FaucetServiceTest, TheLatestDripToTheAddressOrFromTheIpHoldsTheCooldown) {
    struct Case {
        const char* name;
        int64_t cooldownHours;
        const char* recordAddressOrIp;  // "address" or "ip": what the earlier drip shares with this one
        int64_t age;                    // now minus the earlier drip's time
        int64_t retryAfter;             // 0: the drip goes through
    };
    // The delay is the cooldown minus the age, rounded up to whole seconds. After 30 minutes of 24
    // hours, 86400 - 1800 = 84600 s remain; 3,600,001 ms become 3601 s. A negative age means a
    // record ahead of the clock and lengthens the wait: one hour plus 10 s gives 3610 s.
    const std::vector<Case> cases = {
        {"30 minutes after a drip to the address", 24, "address", HOUR / 2, 84600},
        {"30 minutes after a drip from the ip", 24, "ip", HOUR / 2, 84600},
        {"1 ms left", 24, "address", 24 * HOUR - 1, 1},
        {"exactly one hour left", 2, "ip", HOUR, 3600},
        {"one hour and 1 ms left", 2, "ip", HOUR - 1, 3601},
        {"exactly one cooldown old", 24, "address", 24 * HOUR, 0},
        {"older than the cooldown", 1, "ip", 5 * HOUR, 0},
        {"no cooldown, a drip at this instant", 0, "address", 0, 0},
        {"no cooldown, a drip 5 s in the future", 0, "address", -5000, 5},
        {"clock set back by 10 s", 1, "ip", -10'000, 3610},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes effect on the fixture's existing service, which is not rebuilt between cases.
        props.setCooldownHours(c.cooldownHours);
        // Fresh recipient and ip per case, so that the cases do not see each other's drips.
        TestKey recipient(static_cast<uint8_t>(0x60 + n));
        const std::string ip = "10.1.0." + std::to_string(n++);
        const bool byAddress = std::string(c.recordAddressOrIp) == "address";
        const int64_t now = clock().nowMillis();
        // Only one of the two values is shared with the coming drip; the other is a filler no case
        // drips to or from, so each case tests one lookup by itself.
        record(byAddress ? recipient.address() : "0x" + std::string(40, 'e'), byAddress ? "192.168.0.1" : ip,
               now - c.age);
        if (c.retryAfter == 0) {
            EXPECT_EQ(faucet->drip(recipient.address(), ip).address, recipient.address());
            continue;
        }
        try {
            faucet->drip(recipient.address(), ip);
            ADD_FAILURE() << "paid within the cooldown";
        } catch (const FaucetCooldownException& e) {
            EXPECT_EQ(e.getRetryAfterSeconds(), c.retryAfter);
            EXPECT_EQ(std::string(e.what()),
                      "Already dripped to this address or IP; retry in " + std::to_string(c.retryAfter) + " s");
        }
    }
}

TEST_P(FaucetServiceTest, ASecondDripToTheAddressOrFromTheIpIsRefused) {
    faucet->drip(recipientKey().address(), "10.0.0.1");
    clock().advance(HOUR / 2);
    EXPECT_THROW(faucet->drip(recipientKey().address(), "10.0.0.2"), FaucetCooldownException);
    // keyC has never been paid, so only the ip can cause this refusal, while the line above can be
    // refused only for its address.
    EXPECT_THROW(faucet->drip(keyC().address(), "10.0.0.1"), FaucetCooldownException);
    // The cut ip is the one looked up and stored.
    const std::string longIp(64, '9');
    // Both suffixes lie past the 64th byte, so the two client ips are cut to the same text and
    // share one cooldown.
    faucet->drip(keyB().address(), longIp + "-first");
    EXPECT_NE(drips->findFirstByIpOrderByCreatedAtDesc(longIp), nullptr);
    EXPECT_THROW(faucet->drip(keyC().address(), longIp + "-second"), FaucetCooldownException);
    // The two paid drips are the first one and the one to keyB; the three refusals added nothing.
    EXPECT_EQ(pendingCount(), 2);
}

TEST_P(FaucetServiceTest, ARefusedTransferLeavesNoRecord) {
    struct Case {
        const char* name;
        const char* amount;
        const char* fee;
        bool synchronized;
        // The check is a callable because the expected exception type differs by case and
        // EXPECT_THROW needs it at compile time.
        std::function<void()> expectThrow;
    };
    const std::string recipient = recipientKey().address();
    // The faucet holds 1000 coins, so 5000 is beyond its balance. Amounts and fees carry at most 8
    // fractional digits, and a ninth is refused instead of rounded.
    const std::vector<Case> cases = {
        {"more than the faucet holds", "5000", "0.01", true,
         [&] { EXPECT_THROW(faucet->drip(recipient, "10.0.0.1"), ValidationException); }},
        {"an amount with 9 fractional digits", "1.000000001", "0.01", true,
         [&] { EXPECT_THROW(faucet->drip(recipient, "10.0.0.1"), ArithmeticException); }},
        {"a fee with 9 fractional digits", "1", "0.010000001", true,
         [&] { EXPECT_THROW(faucet->drip(recipient, "10.0.0.1"), ArithmeticException); }},
        {"not synchronized", "10", "0.01", false,
         [&] {
             try {
                 faucet->drip(recipient, "10.0.0.1");
                 ADD_FAILURE() << "admitted while not synchronized";
             } catch (const SynchronizationException& e) {
                 EXPECT_STREQ(e.what(), "Application is not synchronized!");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        props.setAmount(Decimal::parse(c.amount));
        props.setFee(Decimal::parse(c.fee));
        ledger->node.syncStatus.status = c.synchronized ? SyncStatus::SYNCHRONIZED : SyncStatus::NOT_SYNCHRONIZED;
        c.expectThrow();
        EXPECT_EQ(pendingCount(), 0);
        // Later cases reuse this recipient and ip, so a record left by one case would turn the
        // next refusal into a cooldown exception.
        EXPECT_EQ(drips->findFirstByAddressOrderByCreatedAtDesc(recipient), nullptr);
    }
}

TEST_P(FaucetServiceTest, ConcurrentDripsToOneAddressOrFromOneIpPayOnce) {
    struct Case {
        const char* name;
        bool sameAddress;
    };
    int round = 0;
    for (const Case& c : {Case{"one address", true}, Case{"one ip", false}}) {
        SCOPED_TRACE(c.name);
        constexpr int kThreads = 8;
        std::atomic<int> paid{0};
        std::atomic<int> cooled{0};
        std::atomic<int> other{0};
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value because the loop goes on changing it while the threads run. c
            // and round can be references, as the threads are joined before either changes.
            threads.emplace_back([&, i] {
                const TestKey recipient(static_cast<uint8_t>(c.sameAddress ? 0x70 + round : 0x80 + 10 * round + i));
                const std::string ip = c.sameAddress ? "10.2." + std::to_string(round) + "." + std::to_string(i)
                                                     : "10.3.0." + std::to_string(round);
                try {
                    faucet->drip(recipient.address(), ip);
                    ++paid;
                } catch (const FaucetCooldownException&) {
                    ++cooled;
                } catch (...) {
                    ++other;
                }
            });
        }
        // Destroying a jthread joins it, so the counters are final from here on.
        threads.clear();
        EXPECT_EQ(paid.load(), 1);
        EXPECT_EQ(cooled.load(), kThreads - 1);
        EXPECT_EQ(other.load(), 0);
        ++round;
    }
    // One payment per round; the losers must not leave a transfer behind either.
    EXPECT_EQ(pendingCount(), 2);
}

// TEST_P bodies run only once their suite is instantiated with parameters.
VELMORA_INSTANTIATE_DB_TEST(FaucetServiceTest);

}  // namespace
}  // namespace velmora::test
