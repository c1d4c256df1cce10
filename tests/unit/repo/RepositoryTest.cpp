/*
 * Exercises the repositories against a real database, once per database parameter the suite is
 * instantiated with. Each test starts from a migrated schema, writes blocks, states, transactions,
 * receipts or seed words through one repository, and reads them back through the same or a sibling
 * one. Many tests check a bulk read by comparing it with slower single reads, so the expected
 * values come from the store as well as from literals. Tests of failing writes then look at ids,
 * repository counts and raw table counts to show that nothing was left half done. Order matters
 * inside a test: ids, counts and later steps build on the rows stored before them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "support/DbFixture.h"
#include "support/LedgerSamples.h"
#include "velmora/db/DatabaseException.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/repo/AccountStateRepo.h"
#include "velmora/repo/FaucetDripRepo.h"
#include "velmora/repo/GenesisBlockRepo.h"
#include "velmora/repo/MainBlockRepo.h"
#include "velmora/repo/PromoterStateRepo.h"
#include "velmora/repo/PromoterTransactionRepo.h"
#include "velmora/repo/ReceiptRepo.h"
#include "velmora/repo/RewardTransactionRepo.h"
#include "velmora/repo/SeedWordRepo.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/repo/TempBlockRepo.h"
#include "velmora/repo/TokenBalanceRepo.h"
#include "velmora/repo/TokenStateRepo.h"
#include "velmora/repo/TokenTransactionRepo.h"
#include "velmora/repo/TransactionMapper.h"
#include "velmora/repo/TransactionRepo.h"
#include "velmora/repo/TransferTransactionRepo.h"
#include "velmora/repo/UPromoterTransactionRepo.h"
#include "velmora/repo/UTokenTransactionRepo.h"
#include "velmora/repo/UTransactionRepo.h"
#include "velmora/repo/UTransferTransactionRepo.h"
#include "velmora/util/Resources.h"
#include "velmora/util/SerializationUtils.h"

namespace velmora {
namespace {

using test::DbFixture;

// Fixture shared by the tests below. It adds the schema to what DbFixture prepares and offers two
// helpers: a count that goes straight to SQL, and a quick way to store a main block that other
// rows can refer to.
class RepositoryTest : public DbFixture {
protected:
    // Returning from the base SetUp does not stop this one, so a skip or fatal failure raised
    // there has to be checked by hand. Without the check, migrate() would run with no usable
    // database behind it.
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
    }

    // Rows of a table, counted in SQL (past the repositories and their index).
    int64_t rowsOf(const std::string& table) {
        // A table name cannot be bound as a parameter, so it is joined into the statement text.
        // Pass only literal table names, as the callers here do.
        return db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            // Read into long long and cast on return, because int64_t may be a different built-in
            // type on some platforms and SOCI picks its conversion by type.
            long long n = 0;
            s << "select count(*) from " + table, soci::into(n);
            return static_cast<int64_t>(n);
        });
    }

    // Stores a block whose hash is "h" plus its height and whose first argument is 1000 plus its
    // height: height 2 gives hash "h2" and 1002. Calling it twice with one height in the same test
    // fails, since heights are unique.
    std::shared_ptr<MainBlock> storedBlock(int64_t height) {
        auto b = std::make_shared<MainBlock>(1000 + height, height, "p", "h" + std::to_string(height), "s", "pk", "tr",
                                             "sr", "rr");
        // save takes the block by reference and writes the new id into it, so the returned pointer
        // can be used at once as the block of a transaction or receipt.
        MainBlockRepo(db()).save(*b);
        return b;
    }
};

// Stores main blocks at heights 5, 1 and 2 and a genesis at height 0, then asks each height query
// for a neighbour, an end or a range. Later parts depend on these rows: the duplicate checks at
// the end need height 2 and epoch 1 to be taken.
TEST_P(RepositoryTest, BlockQueriesFollowHeightsAndKinds) {
    MainBlockRepo mains(db());
    GenesisBlockRepo geneses(db());
    // Stored out of height order on purpose. A query that forgot its ordering and returned rows as
    // inserted would give 5 first and fail the checks below.
    for (int64_t h : {5, 1, 2}) storedBlock(h);
    auto genesis = test::sampleGenesisBlock(0, 1);
    geneses.save(*genesis);

    EXPECT_EQ(mains.findFirstByHeightGreaterThan(1)->getHeight(), 2);
    EXPECT_EQ(mains.findFirstByHeightGreaterThan(2)->getHeight(), 5);
    // 5 is the highest stored height and the bound is strict, so there is no next block and the
    // result is a null pointer, not an exception.
    EXPECT_EQ(mains.findFirstByHeightGreaterThan(5), nullptr);
    EXPECT_EQ(mains.findTopByOrderByHeightDesc()->getHeight(), 5);
    EXPECT_EQ(mains.findTopByOrderByHeightAsc()->getHeight(), 1);
    // The bound is strict here too: 5 itself is left out, and of the remaining 1 and 2 the higher
    // one is returned.
    EXPECT_EQ(mains.findFirstByHeightLessThanOrderByHeightDesc(5)->getHeight(), 2);
    EXPECT_EQ(mains.findOneByHash("no such hash"), nullptr);
    EXPECT_EQ(mains.findOneByHash("h2")->getHeight(), 2);
    // Asked with 5 before 1 and with 99, which no block has. The answer is ordered by height, not
    // by the request, and a missing height is dropped without leaving a gap or a null.
    auto byHeights = mains.findAllByHeightInOrderByHeight({5, 1, 99});
    ASSERT_EQ(byHeights.size(), 2u);
    EXPECT_EQ(byHeights[0]->getHeight(), 1);
    EXPECT_EQ(byHeights[1]->getHeight(), 5);
    EXPECT_EQ(mains.findAllByHeightGreaterThan(1).size(), 2u);
    EXPECT_EQ(mains.count(), 3);
    EXPECT_EQ(geneses.count(), 1);
    // Both bounds count; a genesis block at a height in range does not.
    EXPECT_EQ(mains.countByHeightBetween(2, 5), 2);
    EXPECT_EQ(mains.countByHeightBetween(0, 1), 1);
    // The range falls between the stored heights 2 and 5, so it counts nothing.
    EXPECT_EQ(mains.countByHeightBetween(3, 4), 0);
    // The flag picks the end: true gives the highest main block, 5, and false the lowest, 1. The
    // genesis at height 0 is not taken for the low end.
    EXPECT_EQ(mains.findEndHeightStamp(true)->height, 5);
    EXPECT_EQ(mains.findEndHeightStamp(false)->height, 1);
    EXPECT_EQ(mains.findEndHeightStamp(false)->timestamp, mains.findTopByOrderByHeightAsc()->getTimestamp());
    // The figures come as an optional, so the test stops here if it is empty instead of
    // dereferencing it below.
    const auto epoch = geneses.findTopEpochFigures();
    ASSERT_TRUE(epoch.has_value());
    EXPECT_EQ(epoch->epochIndex, 1);
    EXPECT_EQ(epoch->timestamp, genesis->getTimestamp());
    // The promoters figure is the number of keys in the genesis list, not the list itself.
    EXPECT_EQ(epoch->promoters, static_cast<int64_t>(genesis->getActivePromoters().size()));
    // One sequence for both kinds: ids never collide.
    std::set<int64_t> ids{genesis->getId()};
    // insert reports false in second when the id is already in the set, so an id shared by two
    // main blocks, or by a main block and the genesis, fails here.
    for (const auto& b : mains.findAll()) EXPECT_TRUE(ids.insert(b->getId()).second);

    // Pages count from 0. The first page of two in ascending height holds 1 and 2, while total
    // still reports all three stored blocks, not the size of the page.
    auto page = mains.findAll(AppPageRequest(0, 2, {"height"}, SortDirection::ASC));
    EXPECT_EQ(page.total, 3);
    ASSERT_EQ(page.content.size(), 2u);
    EXPECT_EQ(page.content[1]->getHeight(), 2);

    // The genesis key list comes back in its written order, also after an overwrite.
    auto loaded = geneses.findOneByEpochIndex(1);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->getActivePromoters(), genesis->getActivePromoters());
    EXPECT_EQ(loaded->getActiveAnchorCount(), 2);
    // The new order is neither ascending nor descending, so a store that sorted the keys in either
    // direction would be noticed when the list is read back.
    loaded->setActivePromoters({"k3", "k1", "k2"});
    geneses.save(*loaded);
    EXPECT_EQ(geneses.findOneByHash(genesis->getHash())->getActivePromoters(),
              (std::vector<std::string>{"k3", "k1", "k2"}));

    // Unique heights and hashes: a second block for a stored height cannot be stored.
    auto dup = std::make_shared<MainBlock>(1, 2, "p", "other", "s", "pk", "tr", "sr", "rr");
    // The hash "other" is new, so the repeated height 2 is what gets refused. Any exception type
    // is accepted, as the check is only that the row cannot be stored.
    EXPECT_ANY_THROW(mains.save(*dup));
    // A failed save must leave the object with id 0, the value of an unsaved one. Otherwise a
    // caller could take it for a stored block.
    EXPECT_EQ(dup->getId(), 0);
    // Height 99 is free but epoch index 1 is already held by the first genesis, so the epoch has
    // to be unique as well as the height.
    auto dupEpoch = test::sampleGenesisBlock(99, 1, "x");
    EXPECT_ANY_THROW(geneses.save(*dupEpoch));
}

// Grows a chain one block at a time and asks after every step for the top main block. The query
// answers null when there is no main block or when a genesis stands higher than the top one.
TEST_P(RepositoryTest, TopMainBlockIsReadUnlessAnEpochGenesisStandsHigher) {
    MainBlockRepo mains(db());
    GenesisBlockRepo geneses(db());
    EXPECT_EQ(mains.findTopUnlessGenesisAbove(), nullptr);  // nothing stored
    // Each step stores one block; then the expected top main height, or none.
    struct Step {
        // Selects the repository the step stores into: true saves a genesis block, false a main
        // block.
        bool genesis;
        int64_t height;
        // An empty optional stands for an expected null result, which keeps it apart from any real
        // height, including 0.
        std::optional<int64_t> top;
    };
    // Traced: genesis 0 gives none; main 1 and main 2 each become the top, as genesis 0 is lower;
    // genesis 3 hides main 2, so none; main 4 passes genesis 3 and is returned.
    const std::vector<Step> steps = {
        {true, 0, std::nullopt},                                          // a genesis alone
        {false, 1, 1},           {false, 2, 2}, {true, 3, std::nullopt},  // a new epoch's genesis above the main blocks
        {false, 4, 4},                                                    // a main block above it again
    };
    // Counts genesis blocks only. Each gets its own epoch index and its own third argument, "g0"
    // then "g1", because a repeated epoch could not be stored.
    int64_t epoch = 0;
    for (const auto& step : steps) {
        if (step.genesis) {
            auto g = test::sampleGenesisBlock(step.height, epoch, "g" + std::to_string(epoch));
            ++epoch;
            geneses.save(*g);
        } else {
            const std::string h = std::to_string(step.height);
            // The hash is "m" plus the height, which lets the check below confirm that the right
            // row came back and not merely a right height.
            MainBlock block(step.height, step.height, "p" + h, "m" + h, "s", "pk", "tr", "sr", "rr");
            mains.save(block);
        }
        const auto top = mains.findTopUnlessGenesisAbove();
        if (step.top) {
            // Fatal, because the next lines dereference the pointer. The streamed height tells
            // which step failed.
            ASSERT_TRUE(top) << step.height;
            EXPECT_EQ(top->getHeight(), *step.top);
            EXPECT_EQ(top->getHash(), "m" + std::to_string(*step.top));
        } else {
            EXPECT_EQ(top, nullptr) << step.height;
        }
    }
}

// Stores one state of each of four kinds and reads them through both the common repository and the
// kind's own. It then covers deletion across kinds and the limits of exact amounts.
TEST_P(RepositoryTest, StateFamilyAndKindsAndExactAmounts) {
    StateRepo states(db());
    AccountStateRepo accounts(db());
    TokenStateRepo tokens(db());
    TokenBalanceRepo balances(db());
    PromoterStateRepo promoters(db());
    const BigInt big("999999999999999999999999999999999999999");  // 39 digits
    AccountState acc("0xaa", Decimal::parse("92233720368.5"), 7, "ha");
    TokenState tok("t1", "SYM", "Name", 18, big, BigInt(10), "0xissuer", "ht");
    // The constructor takes no address, so it is set separately. Lookups over all kinds go by this
    // address, while the token repository can also find the row by its token id.
    tok.setAddress("token:t1");
    TokenBalanceState bal("t1", "0xaa", BigInt(10), "hb");
    bal.setAddress("tokbal:t1:0xaa");
    PromoterState pro("pubkey", "0xaa", 5, "hp");
    // The four saves go through different repositories but share one transaction, so the states
    // are stored together. The session argument is not needed, as each repository works on db().
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        states.saveAll({std::make_shared<AccountState>(acc)});
        tokens.save(tok);
        balances.save(bal);
        promoters.save(pro);
    });
    // One row of each kind: the common repository counts all four, and the account repository only
    // its own.
    EXPECT_EQ(states.count(), 4);
    EXPECT_EQ(accounts.count(), 1);

    auto found = std::dynamic_pointer_cast<TokenState>(states.findOneByAddress("token:t1"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getCap(), big);
    // A kind's repository does not see other kinds: the address exists, but as a token, so the
    // account lookup gives null.
    EXPECT_EQ(accounts.findOneByAddress("token:t1"), nullptr);
    auto a = std::dynamic_pointer_cast<AccountState>(accounts.findOneByAddress("0xaa"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getBalance(), Decimal::parse("92233720368.50000000"));  // scale 8 as stored
    EXPECT_EQ(a->getNonce(), 7);
    EXPECT_EQ(tokens.findOneByTokenId("t1")->getTotalSupply(), BigInt(10));
    EXPECT_EQ(balances.findOneByTokenIdAndHolder("t1", "0xaa")->getBalance(), BigInt(10));
    EXPECT_EQ(balances.findAllByHolder("0xaa", AppPageRequest(0, 10, {"balance"})).total, 1);
    EXPECT_EQ(promoters.findAllByWalletAddress("0xaa").size(), 1u);
    EXPECT_FALSE(promoters.findAllByWalletAddress("0xaa")[0]->getBanned());

    // The state commit: delete by address over all kinds, then store fresh rows.
    states.deleteAllByAddressIn({"0xaa", "token:t1"});
    // The list named one account and one token, so the token balance and the promoter remain.
    EXPECT_EQ(states.count(), 2);
    EXPECT_EQ(states.findOneByAddress("0xaa"), nullptr);
    // An empty list must delete nothing. If it were read as "no condition", the two remaining rows
    // would be lost.
    states.deleteAllByAddressIn({});
    EXPECT_EQ(states.count(), 2);

    // An inexact coin amount is refused rather than rounded by one engine and not the other.
    AccountState bad("0xbad", Decimal::parse("0.000000001"), 0, "h");
    EXPECT_ANY_THROW(accounts.save(bad));
    EXPECT_EQ(bad.getId(), 0);
    if (GetParam() == Dialect::SQLITE) {
        // 64-bit units of 10^-8 hold every amount a transaction preimage can carry, and nothing beyond.
        AccountState huge("0xhuge", Decimal::parse("92233720368.54775808"), 0, "h");
        EXPECT_THROW(accounts.save(huge), DatabaseException);
    }
}

// Checks the list lookup against the single lookup: for each list, the expected rows are gathered
// by asking for every distinct address on its own. The two must agree for unusual characters,
// mixed kinds, repeats and missing addresses.
TEST_P(RepositoryTest, StatesByAddressListAreThoseOfEachAddressWhateverItsCharacters) {
    StateRepo states(db());
    // Characters an array literal must quote, beside a kind of each table.
    const std::vector<std::string> odd = {"0x\"q", "a,b", "{c}", "back\\slash", "sp ace", "NULL", ""};
    std::vector<std::shared_ptr<State>> saved;
    // The nonce is the position in the list, so an account read back can be matched to its
    // address: the first entry has nonce 0.
    for (std::size_t i = 0; i < odd.size(); ++i)
        saved.push_back(std::make_shared<AccountState>(odd[i], Decimal::parse("1"), static_cast<int64_t>(i), "h"));
    TokenState tok("t1", "SYM", "Name", 18, BigInt(5), BigInt(1), "0xissuer", "ht");
    tok.setAddress("token:t1");
    PromoterState pro("pubkey", "0xaa", 5, "hp");
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        states.saveAll(saved);
        TokenStateRepo(db()).save(tok);
        PromoterStateRepo(db()).save(pro);
    });
    // A multiset keeps repeats, so a row returned twice by the list query shows up as a
    // difference. A plain set would hide it.
    const auto addressesOf = [](const std::vector<StateRepo::Ptr>& rows) {
        std::multiset<std::string> out;
        for (const auto& row : rows) out.insert(row->getAddress());
        return out;
    };
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"absent"},
        odd,
        {"token:t1", "pubkey", "a,b", "a,b", "absent", "{c}"},  // kinds mixed, a repeat, a missing one
    };
    for (const auto& list : lists) {
        std::multiset<std::string> expected;
        // Going through a set drops repeated addresses first. In the last list "a,b" is asked
        // twice but expected once, which makes four rows: the token, the promoter, "a,b" and
        // "{c}".
        for (const auto& address : std::set<std::string>(list.begin(), list.end())) {
            if (auto one = states.findOneByAddress(address)) expected.insert(one->getAddress());
        }
        EXPECT_EQ(addressesOf(states.findAllByAddressIn(list)), expected) << list.size();
    }
    // The account repository answers the same kind of list with accounts only, so the token's
    // address adds nothing and one row is left.
    auto accounts = AccountStateRepo(db()).findAllByAddressIn({"0x\"q", "token:t1"});
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<const AccountState>(accounts[0])->getNonce(), 0);
}

// Compares the lookup over all kinds with the lookup of the kind's own repository, field by field
// and byte by byte. It ends by putting one address into two tables, which the common lookup must
// refuse rather than choose between.
TEST_P(RepositoryTest, StateByAddressOverAllKindsIsTheKindsOwnRowOrRefusedWhenNotUnique) {
    StateRepo states(db());
    AccountState acc("0xaa", Decimal::parse("12.5"), 3, "ha");
    PromoterState banned("pubkey", "0xaa", 5, "hp");
    // One promoter has its ban and offences set and the other keeps its defaults, so the common
    // lookup is checked with both filled and unfilled optional columns.
    banned.setBanned(true);
    banned.setSlashedOffenses(std::string("7:1"));
    PromoterState plain("pubkey2", "0xbb", 6, "hq");
    TokenState tok("t1", "SYM", "Name", 18, BigInt("999999999999999999999999999999999999999"), BigInt(10), "0xissuer",
                   "ht");
    tok.setAddress("token:t1");
    TokenBalanceState bal("t1", "0xaa", BigInt(10), "hb");
    bal.setAddress("tokbal:t1:0xaa");
    // Only built here. It is saved after the comparisons, because from then on a common lookup of
    // "token:t1" fails.
    AccountState twin("token:t1", Decimal::parse("1"), 0, "hx");  // the same address in a second table
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        states.saveAll({std::make_shared<AccountState>(acc), std::make_shared<PromoterState>(banned),
                        std::make_shared<PromoterState>(plain), std::make_shared<TokenBalanceState>(bal)});
        TokenStateRepo(db()).save(tok);
    });
    // Each case carries a function for the kind's own lookup instead of its result, as the
    // repositories have different types but can all return a common state pointer.
    const std::vector<std::tuple<std::string, StateKind, std::function<StateRepo::Ptr()>>> cases = {
        {"0xaa", StateKind::ACCOUNT, [&] { return AccountStateRepo(db()).findOneByAddress("0xaa"); }},
        {"pubkey", StateKind::PROMOTER, [&] { return PromoterStateRepo(db()).findOneByAddress("pubkey"); }},
        {"pubkey2", StateKind::PROMOTER, [&] { return PromoterStateRepo(db()).findOneByAddress("pubkey2"); }},
        {"token:t1", StateKind::TOKEN, [&] { return TokenStateRepo(db()).findOneByAddress("token:t1"); }},
        {"tokbal:t1:0xaa", StateKind::TOKEN_BALANCE,
         [&] { return TokenBalanceRepo(db()).findOneByAddress("tokbal:t1:0xaa"); }},
    };
    for (const auto& [address, kind, own] : cases) {
        const auto found = states.findOneByAddress(address);
        const auto expected = own();
        // Both reads must find a row. Two nulls would otherwise count as agreement, and the lines
        // below would dereference them.
        ASSERT_TRUE(found && expected) << address;
        EXPECT_EQ(found->kind(), kind) << address;
        EXPECT_EQ(found->getId(), expected->getId()) << address;
        EXPECT_EQ(found->getHash(), expected->getHash()) << address;
        // Equal bytes catch a column that the common query drops or mixes up, even where id and
        // hash match.
        EXPECT_EQ(found->bytes(), expected->bytes()) << address;
    }
    auto promoter = std::dynamic_pointer_cast<const PromoterState>(states.findOneByAddress("pubkey"));
    ASSERT_TRUE(promoter);
    EXPECT_TRUE(promoter->getBanned());
    EXPECT_EQ(promoter->getSlashedOffenses(), std::optional<std::string>("7:1"));
    EXPECT_EQ(states.findOneByAddress("absent"), nullptr);

    // This save succeeds, so the store itself does not keep addresses unique across kinds. The
    // common lookup has to detect the clash when it reads.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) { AccountStateRepo(db()).save(twin); });
    // Written as try and catch because the message is checked along with the type. ADD_FAILURE
    // reports a read that wrongly succeeds.
    try {
        states.findOneByAddress("token:t1");
        ADD_FAILURE() << "an address in two tables was read as one state";
    } catch (const DatabaseException& e) {
        EXPECT_STREQ(e.what(), "query did not return a unique result");
    }
}

// Saves one list of mixed confirmed transactions and checks that each comes back as its own class
// with its block attached. After that it tries address and key queries, a refused duplicate and
// deletion by height.
TEST_P(RepositoryTest, ConfirmedTransactionsComeBackAsTheirKindsWithTheirBlock) {
    auto full = test::fullMainBlock(10);
    // The block is saved before the transactions are linked to it, so it already has its id when
    // their rows are written.
    MainBlockRepo(db()).save(*full);
    TransactionRepo txs(db());
    // One list of base pointers lets a single saveAll handle every kind. The sample block gives
    // eight entries, among them two transfers, two token transactions, one reward and one
    // slashing.
    std::vector<TransactionRepo::Ptr> all;
    for (const auto& t : full->getRewardTxList()) all.push_back(t);
    for (const auto& t : full->getPromoterTxList()) all.push_back(t);
    for (const auto& t : full->getExitPromoterTxList()) all.push_back(t);
    for (const auto& t : full->getTransferTxList()) all.push_back(t);
    for (const auto& t : full->getSlashingTxList()) all.push_back(t);
    for (const auto& t : full->getTokenTxList()) all.push_back(t);
    // The link is set on the shared objects themselves, so the transactions held by the sample
    // block are changed too.
    for (auto& t : all) t->setBlock(full);
    txs.saveAll(all);

    EXPECT_EQ(txs.count(), 8);
    EXPECT_EQ(TransferTransactionRepo(db()).count(), 2);
    EXPECT_EQ(TokenTransactionRepo(db()).count(), 2);
    EXPECT_EQ(txs.countByBlock(*full), 8);
    // The height bound is exclusive: all eight sit in block 10, so they count above 9 and not
    // above 10.
    EXPECT_EQ(txs.countByBlockHeightGreaterThan(9), 8);
    EXPECT_EQ(txs.countByBlockHeightGreaterThan(10), 0);

    std::multiset<TransactionKind> kinds;
    for (const auto& t : txs.findAllByBlock(*full)) {
        kinds.insert(t->kind());
        ASSERT_TRUE(t->getBlock());
        EXPECT_EQ(t->getBlock()->getHash(), full->getHash());
    }
    EXPECT_EQ(kinds.count(TransactionKind::TRANSFER), 2u);
    EXPECT_EQ(kinds.count(TransactionKind::REWARD), 1u);
    EXPECT_EQ(kinds.count(TransactionKind::SLASHING), 1u);

    auto transfer = std::dynamic_pointer_cast<TransferTx>(txs.findOneByHash(full->getTransferTxList()[0]->getHash()));
    ASSERT_TRUE(transfer);
    // In units of 10^-8 this is 9223372036854775807, the largest signed 64-bit integer, and it has
    // to come back without losing its last digit.
    EXPECT_EQ(transfer->getAmount(), Decimal::parse("92233720368.54775807"));
    EXPECT_EQ(transfer->getData(), std::optional<std::string>("memo"));
    auto token = std::dynamic_pointer_cast<TokenTx>(txs.findOneByHash(full->getTokenTxList()[0]->getHash()));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->getCap(), BigInt("123456789012345678901234567890123456789"));
    auto token2 = std::dynamic_pointer_cast<TokenTx>(txs.findOneByHash(full->getTokenTxList()[1]->getHash()));
    // The second token transaction has no cap. The absent value must stay absent and not turn into
    // zero.
    EXPECT_FALSE(token2->getCap().has_value());
    EXPECT_EQ(TransferTransactionRepo(db()).findOneByHash(full->getRewardTxList()[0]->getHash()), nullptr);

    // The two lists are joined by "or": nobody sends from "0xnobody", yet the one transfer to
    // "0xbob" still matches.
    auto byAddress = TransferTransactionRepo(db()).findAllBySenderAddressInOrRecipientAddressIn({"0xnobody"}, {"0xbob"},
                                                                                                AppPageRequest());
    EXPECT_EQ(byAddress.total, 1);
    EXPECT_EQ(RewardTransactionRepo(db()).findAllByRecipientAddress("0xproducera").size(), 1u);
    EXPECT_EQ(PromoterTransactionRepo(db()).findByPromoterKey("nodea10", AppPageRequest()).total, 1);
    // The page size is 1, so one entry is returned however many transactions "0xalice" has sent.
    EXPECT_EQ(txs.findBySenderAddress("0xalice", AppPageRequest(0, 1)).content.size(), 1u);

    // A second confirmed registration of the same key cannot be stored.
    PromoterTx again(99, Decimal::parse("0"), "0xw", "other-hash", "s", "pk", "nodea10", Decimal::parse("1"), full);
    EXPECT_ANY_THROW(txs.save(again));

    txs.deleteAllByBlockHeightIn({});
    EXPECT_EQ(txs.count(), 8);
    txs.deleteAllByBlockHeightIn({10});
    EXPECT_EQ(txs.count(), 0);
    // The rows of the kind tables go together with the common rows; checking only the common count
    // would miss leftovers.
    EXPECT_EQ(TransferTransactionRepo(db()).count(), 0);
    MainBlockRepo(db()).remove(*full);  // no transaction row holds it any more
}

// Asks for a mix of stored hashes and close imitations in one call. Only the hashes that match
// exactly may come back.
TEST_P(RepositoryTest, StoredHashesAreFoundWhateverCharactersTheyHold) {
    auto block = storedBlock(3);
    TransactionRepo txs(db());
    // Characters that an array literal or an IN list could misread: quotes, backslashes, separators, braces,
    // spaces, the word NULL, the empty text.
    const std::vector<std::string> stored = {"plain",   "quo\"te",  "back\\slash", "com,ma",
                                             "{brace}", " spaced ", "NULL",        ""};
    std::vector<TransactionRepo::Ptr> all;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Each transfer differs in sender and hash only, so what is tested is the hash text,
        // including the empty one.
        all.push_back(std::make_shared<TransferTx>(1, Decimal::parse("0.01"), "0xs" + std::to_string(i), stored[i], "s",
                                                   "pk", Decimal::parse("1"), "0xr", std::nullopt, block));
    }
    txs.saveAll(all);

    std::vector<std::string> asked = stored;
    // Near misses of stored values: "null" differs from "NULL" by case, the second has one extra
    // backslash before its quote, and "{}" would be an empty array literal. A query that unescapes
    // once too often or ignores case would report them.
    asked.insert(asked.end(), {"null", "quo\\\"te", "unknown", "{}"});
    auto found = txs.storedHashesIn(asked);
    // Both sides are sorted before comparing, so no order of the answer is required, only its
    // content.
    std::sort(found.begin(), found.end());
    auto expected = stored;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    // An empty question gives an empty answer, not every stored hash.
    EXPECT_TRUE(txs.storedHashesIn({}).empty());
    EXPECT_TRUE(txs.storedHashesIn({"unknown"}).empty());
}

// Saves all the texts in one batch, then reads each row alone by its plain hash. Damage done while
// the batch was built therefore shows up in the row concerned.
TEST_P(RepositoryTest, TextOfAnyCharactersIsStoredAsGiven) {
    auto block = storedBlock(4);
    TransactionRepo txs(db());
    // What a batch of rows could garble on its way: quotes, backslashes, control characters, JSON and array
    // syntax, multi-byte characters, the word null, the empty text, a missing value, escapes at both ends and DEL.
    const std::vector<std::optional<std::string>> data = {
        "quo\"te", "back\\slash", "line\nfeed\ttab\x01\x1f", "{\"a\":[1,2]}", "caf\xc3\xa9 \xe2\x82\xac", "null", "",
        std::nullopt, "\"\\ends\n\\\"", "\x7f",
        // Longer than a word, with escapes on and across word boundaries and multi-byte characters between.
        "0123456\"89abcdef\\ghijklmn\x01pqrstuv\xc3\xa9wxyz\xe2\x82\xac"
        "0123456789abcdef\x1f"};
    std::vector<TransactionRepo::Ptr> all;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The hash is plain text, so the row can be found even if its data was garbled. The
        // recipient is missing in every row, which puts an absent value next to each difficult
        // text.
        all.push_back(std::make_shared<TransferTx>(1, Decimal::parse("0.01"), "0xs" + std::to_string(i),
                                                   "text-" + std::to_string(i), "s", "pk", Decimal::parse("1"),
                                                   std::nullopt, data[i], block));
    }
    txs.saveAll(all);
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto back = std::dynamic_pointer_cast<TransferTx>(txs.findOneByHash("text-" + std::to_string(i)));
        ASSERT_TRUE(back) << i;
        // Compares optionals, so an empty string that came back as a missing value, or the
        // reverse, would fail.
        EXPECT_EQ(back->getData(), data[i]) << i;
        EXPECT_EQ(back->getRecipientAddress(), std::nullopt) << i;
    }
}

// Fills the pool with 120 transfers, a promoter transaction and a token transaction, then checks
// counts, fee order, paging, sender queries and deletion. Fees and senders follow from the loop
// index, so the expected figures can be worked out.
TEST_P(RepositoryTest, PendingPoolCountsPagesAndDeletes) {
    UTransactionRepo pool(db());
    UTransferTransactionRepo transfers(db());
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        for (int i = 0; i < 120; ++i) {
            // The fee figure rises from 1000 to 1119 with the index, and the index modulo 3
            // spreads the transfers evenly: 40 for each of three senders.
            UnconfirmedTransferTx t(i, Decimal::of(1000 + i, 8), "0xs" + std::to_string(i % 3), fmt::format("u{}", i),
                                    "s", "pk", Decimal::parse("1"), std::string("0xr"));
            pool.save(t);
        }
        UnconfirmedPromoterTx p(1, Decimal::of(1, 8), "0xs0", "up", "s", "pk", "key", Decimal::parse("1000"));
        pool.save(p);
        UnconfirmedTokenTx k(1, Decimal::of(2, 8), "0xs0", "uk", "s", "pk", 1, "tid", "S", "N", 2, BigInt(5));
        pool.save(k);
    });
    EXPECT_EQ(pool.count(), 122);
    EXPECT_EQ(transfers.count(), 120);
    EXPECT_EQ(UPromoterTransactionRepo(db()).count(), 1);

    // Page 1 is the second page and holds ranks 51 to 100. Rank 51 is index 119 - 50 = 69 and rank
    // 100 is index 20. The promoter and token fees, 1 and 2, rank last and stay off this page.
    auto page = pool.findAllByOrderByFeeDesc(AppPageRequest(1, 50, {}));
    ASSERT_EQ(page.size(), 50u);
    EXPECT_EQ(page.front()->getFee(), Decimal::of(1000 + 69, 8));  // the 51st highest fee
    EXPECT_EQ(page.back()->getFee(), Decimal::of(1000 + 20, 8));
    // With the id in the order a one-kind pool's pages come the same whichever table its read starts from.
    std::vector<UTransactionRepo::Ptr> allTransfers;
    for (auto& r : pool.findAll()) {
        if (r->kind() == TransactionKind::TRANSFER) allTransfers.push_back(r);
    }
    // Builds the expected order in memory: highest fee first, and the lower id first where fees
    // are equal. The requested sort by id supplies that second key.
    std::sort(allTransfers.begin(), allTransfers.end(), [](const auto& a, const auto& b) {
        const int byFee = a->getFee().compareTo(b->getFee());
        return byFee != 0 ? byFee > 0 : a->getId() < b->getId();
    });
    // 120 transfers make pages of 50, 50 and 20. The std::min in the inner loop ends the last page
    // at 120 instead of 150.
    for (int32_t n = 0; n < 3; ++n) {
        std::vector<std::string> expected;
        for (std::size_t i = static_cast<std::size_t>(n) * 50;
             i < std::min<std::size_t>(allTransfers.size(), (n + 1) * 50); ++i)
            expected.push_back(allTransfers[i]->getHash());
        std::vector<std::string> paged;
        for (auto& r : transfers.findAllByOrderByFeeDesc(AppPageRequest(n, 50, {"id"}, SortDirection::ASC)))
            paged.push_back(r->getHash());
        EXPECT_EQ(paged, expected) << "page " << n;
    }
    // A kind with no rows gives an empty page, not an error.
    EXPECT_TRUE(USlashingTransactionRepo(db()).findAllByOrderByFeeDesc(AppPageRequest(0, 50, {"id"})).empty());
    ASSERT_EQ(UPromoterTransactionRepo(db()).findAllByOrderByFeeDesc(AppPageRequest(0, 50, {"id"})).size(), 1u);
    // 40 transfers plus the promoter and the token transaction, which were given the same sender.
    EXPECT_EQ(pool.findAllBySenderAddress("0xs0").size(), 42u);
    // total counts every match for the sender, 40, although the page holds at most five.
    EXPECT_EQ(pool.findBySenderAddress("0xs1", AppPageRequest(0, 5)).total, 40);
    EXPECT_EQ(UPromoterTransactionRepo(db()).findBySenderAddressAndPromoterKey("0xs0", "key", AppPageRequest()).total,
              1);

    auto first = pool.findOneByHash("u0");
    ASSERT_TRUE(first);
    // One record of each of two kinds goes in a single call, so the pool falls from 122 to 120.
    pool.deleteAll({first, pool.findOneByHash("up")});
    EXPECT_EQ(pool.count(), 120);
    // Deletes the 119 transfers still pooled through their own repository; the records of other
    // kinds must be left alone.
    transfers.deleteAll();
    EXPECT_EQ(pool.count(), 1);  // only the token transaction is left
}

// Calls the mapper directly with lists of ids and a set of kinds. A row should come back once if
// its id was asked for and its kind belongs to the mapper, whatever else the list holds.
TEST_P(RepositoryTest, PendingRowsByIdsAreThoseOfTheIdsAndOfTheMappersKinds) {
    UTransactionRepo pool(db());
    // Maps each hash to the id the save assigned, so the cases below can name records by readable
    // hashes.
    std::map<std::string, int64_t> id;
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        for (int i = 0; i < 3; ++i) {
            UnconfirmedTransferTx t(i, Decimal::of(10 + i, 8), "0xs", "t" + std::to_string(i), "s", "pk",
                                    Decimal::parse("1"), std::string("0xr"));
            id[t.getHash()] = pool.save(t).getId();
        }
        UnconfirmedPromoterTx p(1, Decimal::of(1, 8), "0xs", "p", "s", "pk", "key", Decimal::parse("1000"));
        id["p"] = pool.save(p).getId();
        UnconfirmedTokenTx k(1, Decimal::of(2, 8), "0xs", "k", "s", "pk", 1, "tid", "S", "N", 2, BigInt(5));
        id["k"] = pool.save(k).getId();
    });
    const std::vector<TransactionKind> all{TransactionKind::TRANSFER, TransactionKind::PROMOTER,
                                           TransactionKind::EXIT_PROMOTER, TransactionKind::SLASHING,
                                           TransactionKind::TOKEN};
    const std::vector<TransactionKind> transfers{TransactionKind::TRANSFER};
    // Well above the last id saved in this test, so it belongs to no row.
    const int64_t missing = id["k"] + 1000;
    struct Case {
        const char* name;
        // A reference, not a copy: the two kind lists above must live as long as the cases that
        // point at them.
        const std::vector<TransactionKind>& kinds;
        std::vector<std::string> ids;  // hashes, "?" for an id nothing has
        std::multiset<std::string> expected;
    };
    // In the repeated case "t1" is asked three times and expected once. Where only transfers are
    // mapped, the ids of "p" and "k" exist but must not be returned.
    const std::vector<Case> cases = {
        {"one", transfers, {"t1"}, {"t1"}},
        {"several", transfers, {"t2", "t0"}, {"t0", "t2"}},
        {"repeated once", transfers, {"t1", "t1", "t2", "t1"}, {"t1", "t2"}},
        {"other kinds left out", transfers, {"p", "t0", "k"}, {"t0"}},
        {"missing left out", transfers, {"?", "t2", "?"}, {"t2"}},
        {"only others", transfers, {"p", "k"}, {}},
        {"every kind", all, {"k", "t0", "p", "?"}, {"k", "p", "t0"}},
    };
    for (const auto& c : cases) {
        std::vector<int64_t> ids;
        for (const auto& h : c.ids) ids.push_back(h == "?" ? missing : id.at(h));
        const TransactionMapper mapper(db().dialect(), false, c.kinds);
        // A multiset, so that a row delivered twice for a repeated id is not hidden.
        std::multiset<std::string> got;
        db().inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
            for (const auto& e : mapper.selectByIds(s, ids)) {
                // A cast to a reference throws on a wrong type, so a row that is not an
                // unconfirmed transaction fails the test at once.
                const auto& tx = dynamic_cast<const UnconfirmedTransaction&>(*e);
                got.insert(tx.getHash());
                EXPECT_EQ(tx.getId(), id.at(tx.getHash())) << c.name;
                // Transfer hashes start with "t" and the other two do not, so the first letter
                // tells which kind the row must have.
                EXPECT_EQ(tx.kind() == TransactionKind::TRANSFER, tx.getHash()[0] == 't') << c.name;
            }
        });
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Covers the reads that return selected columns instead of full records: keys, spending rows and
// the combined sender pool. Each is checked against the full records, then used for deletion, and
// last against a pool with a damaged row. The steps share one pool, so their order fixes the later
// counts.
TEST_P(RepositoryTest, PendingKeysAreTheRecordsRowsWithoutTheRecords) {
    UTransactionRepo pool(db());
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        for (int i = 0; i < 6; ++i) {
            UnconfirmedTransferTx t(i, Decimal::of(10 + i, 8), "0xs" + std::to_string(i % 2), fmt::format("u{}", i),
                                    "s", "pk", Decimal::parse("1"), std::string("0xr"));
            // Even indexes belong to "0xs0" and odd ones to "0xs1", so each sender has nonces two
            // apart.
            t.setNonce(100 + i);
            pool.save(t);
        }
        UnconfirmedPromoterTx p(1, Decimal::of(1, 8), "0xs0", "up", "s", "pk", "key", Decimal::parse("1000"));
        p.setNonce(7);
        pool.save(p);
    });
    // Turns keys into a map by id so that order does not matter. A map would also swallow a
    // repeated id, which is why the number of keys is checked separately below.
    auto keyed = [](const std::vector<UTransactionRepo::Key>& keys) {
        std::map<int64_t, std::tuple<std::string, std::string, int64_t, TransactionKind>> out;
        for (const auto& k : keys) out[k.id] = {k.hash, k.senderAddress, k.nonce, k.kind};
        return out;
    };
    // Gives full records the same shape as the keys, so the two can be compared directly.
    auto recorded = [](const std::vector<UTransactionRepo::Ptr>& records) {
        std::map<int64_t, std::tuple<std::string, std::string, int64_t, TransactionKind>> out;
        for (const auto& r : records) out[r->getId()] = {r->getHash(), r->getSenderAddress(), r->getNonce(), r->kind()};
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::string> values;
        std::size_t rows;
    };
    const std::vector<Case> byHash = {
        {"kinds mixed", {"u1", "up", "u4"}, 3}, {"unknown hash", {"nothing"}, 0}, {"none asked", {}, 0}};
    for (const auto& c : byHash) {
        auto keys = pool.keysByHashIn(c.values);
        EXPECT_EQ(keys.size(), c.rows) << c.name;
        EXPECT_EQ(keyed(keys), recorded(pool.findAllByHashIn(c.values))) << c.name;
    }
    struct BoundCase {
        const char* name;
        std::vector<std::pair<std::string, int64_t>> bounds;
        std::size_t rows;
    };
    // 0xs0 pools nonces 100, 102, 104 and the promoter's 7; 0xs1 pools 101, 103, 105.
    const std::vector<BoundCase> belowNonce = {
        {"nothing below", {{"0xs0", 7}, {"0xs1", 101}}, 0},
        {"a bound is exclusive", {{"0xs1", 103}}, 1},
        {"kinds mixed", {{"0xs0", 103}}, 3},
        {"each sender its own bound", {{"0xs0", 101}, {"0xs1", 1000}}, 5},
        {"unknown sender", {{"0xnobody", 1000}}, 0},
    };
    for (const auto& c : belowNonce) {
        std::vector<std::string> senders;
        for (const auto& [sender, nonce] : c.bounds) senders.push_back(sender);
        std::vector<UTransactionRepo::Ptr> expected;
        for (auto& r : pool.findAllBySenderAddressIn(senders)) {
            for (const auto& [sender, nonce] : c.bounds) {
                // Applies each sender's own bound in memory, with a strict comparison, as the
                // reference for the query.
                if (r->getSenderAddress() == sender && r->getNonce() < nonce) expected.push_back(r);
            }
        }
        auto keys = pool.keysBelowNonce(c.bounds);
        EXPECT_EQ(keys.size(), c.rows) << c.name;
        EXPECT_EQ(keyed(keys), recorded(expected)) << c.name;
    }

    // Admission's columns of a sender's pool are those of its records, whatever the kind.
    for (const std::string sender : {"0xs0", "0xs1", "0xnobody"}) {
        // Each row becomes one line of text under its id, so a failure prints every column that
        // differs.
        std::map<int64_t, std::string> spent;
        for (const auto& p : pool.spendingBySenderAddress(sender)) {
            spent[p.id] = p.hash + " " + std::to_string(p.nonce) + " " + std::to_string(static_cast<int>(p.kind)) +
                          " " + p.fee.toPlainString() + " " + p.amount.toPlainString();
        }
        std::map<int64_t, std::string> expected;
        for (const auto& r : pool.findAllBySenderAddress(sender)) {
            // Zero is the figure for a kind without an amount of its own; transfers and promoter
            // transactions replace it with theirs.
            std::string amount = "0";
            if (auto t = std::dynamic_pointer_cast<UnconfirmedTransferTx>(r)) amount = t->getAmount().toPlainString();
            if (auto p = std::dynamic_pointer_cast<UnconfirmedPromoterTx>(r)) amount = p->getAmount().toPlainString();
            expected[r->getId()] = r->getHash() + " " + std::to_string(r->getNonce()) + " " +
                                   std::to_string(static_cast<int>(r->kind())) + " " + r->getFee().toPlainString() +
                                   " " + amount;
        }
        EXPECT_EQ(spent, expected) << sender;
    }

    // Its aggregate row answers as the records do: count, fees, amounts and the twin at a nonce under another
    // hash; also past SQLite's integer sums.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        for (int i = 0; i < 2; ++i) {
            // One amount of 90000000000 is 9 * 10^18 units of 10^-8 and fits a signed 64-bit
            // integer. Two make 1.8 * 10^19, beyond its limit of about 9.22 * 10^18, so a plain
            // integer sum would overflow.
            UnconfirmedTransferTx t(i, Decimal::parse("0.01"), "0xbig", "big" + std::to_string(i), "s", "pk",
                                    Decimal::parse("90000000000"), std::string("0xr"));
            t.setNonce(i);
            pool.save(t);
        }
    });
    struct PoolCase {
        const char* name;
        std::string sender;
        int64_t nonce;
        std::string hash;
        const char* twin;  // expected, or nullptr
    };
    // A twin is a record of the same sender at the same nonce under another hash. Nonce 102 of
    // "0xs0" is "u2", so asking with "u2" itself finds none. Nonce 7 is used, but by "0xs0" and
    // not by "0xs1".
    const std::vector<PoolCase> pools = {
        {"kinds mixed with a twin", "0xs0", 102, "another", "u2"},
        {"its own hash is no twin", "0xs0", 102, "u2", nullptr},
        {"no record at the nonce", "0xs1", 7, "another", nullptr},
        {"no records", "0xnobody", 0, "another", nullptr},
        {"sums beyond 64 bits", "0xbig", 1, "another", "big1"},
    };
    for (const auto& c : pools) {
        // The sender is passed twice, first as the owner of the pool and last as the address of
        // the account row to read.
        const auto got = pool.senderPool(c.sender, c.nonce, c.hash, TransactionKind::TRANSFER, c.sender);
        Decimal fees;
        Decimal amounts;
        const auto records = pool.findAllBySenderAddress(c.sender);
        // Adds up fees and amounts from the full records, independently of the sums made by the
        // query.
        for (const auto& r : records) {
            fees = fees.add(r->getFee());
            if (auto t = std::dynamic_pointer_cast<UnconfirmedTransferTx>(r)) amounts = amounts.add(t->getAmount());
            if (auto p = std::dynamic_pointer_cast<UnconfirmedPromoterTx>(r)) amounts = amounts.add(p->getAmount());
        }
        EXPECT_EQ(got.count, static_cast<int64_t>(records.size())) << c.name;
        EXPECT_EQ(got.fees.compareTo(fees), 0) << c.name << ": " << got.fees.toPlainString();
        EXPECT_EQ(got.amounts.compareTo(amounts), 0) << c.name << ": " << got.amounts.toPlainString();
        EXPECT_EQ(got.twinHash.value_or("none"), c.twin ? c.twin : "none") << c.name;
    }
    EXPECT_EQ(pool.senderPool("0xbig", 0, "another", TransactionKind::TRANSFER, "0xbig").amounts.toPlainString(),
              "180000000000.00000000");

    // The same statement answers where a hash stands for a kind, as that kind's repository does, and gives the
    // sender's committed account row as the store does; none when the store holds two (its read reports them).
    auto block = test::fullMainBlock(10);
    MainBlockRepo(db()).save(*block);
    auto confirmed = block->getTransferTxList().front();
    confirmed->setBlock(block);
    // Only this one transfer of the sample block is stored as confirmed, which is enough for a
    // hash that is confirmed and not pooled.
    TransactionRepo(db()).saveAll({confirmed});
    // Two account rows are saved under "0xtwice", so an address may repeat even within one table.
    // "0xs1" and "0xnobody" get no account row.
    StateRepo(db()).saveAll({std::make_shared<AccountState>("0xs0", Decimal::parse("92233720368.5"), 7, "ha"),
                             std::make_shared<AccountState>("0xtwice", Decimal::parse("1"), 1, "h1"),
                             std::make_shared<AccountState>("0xtwice", Decimal::parse("2"), 2, "h2")});
    struct StandingCase {
        const char* name;
        std::string hash;
        TransactionKind kind;
        std::string account;
    };
    const std::vector<StandingCase> standings = {
        {"pooled transfer", "u1", TransactionKind::TRANSFER, "0xs0"},
        {"pooled, of another kind", "up", TransactionKind::TRANSFER, "0xs0"},
        {"pooled promoter", "up", TransactionKind::PROMOTER, "0xnobody"},
        {"confirmed", confirmed->getHash(), TransactionKind::TRANSFER, "0xs1"},
        {"unknown hash, two account rows", "nothing", TransactionKind::TOKEN, "0xtwice"},
    };
    // Writes a state as text, because two reads give separate objects and comparing pointers would
    // say nothing. A null pointer becomes "none", which is an answer in its own right.
    const auto accountText = [](const std::shared_ptr<State>& state) -> std::string {
        if (!state) return "none";
        const auto a = std::dynamic_pointer_cast<AccountState>(state);
        if (!a) return "not an account";
        return std::to_string(a->getId()) + " " + a->getAddress() + " " + a->getHash() + " " +
               std::to_string(a->getNonce()) + " " + a->getBalance().toPlainString();
    };
    for (const auto& c : standings) {
        // Sender and nonce stay fixed while hash, kind and account change. Count and twin must
        // therefore stay the same, four records and "u2", whatever the other questions are.
        const auto got = pool.senderPool("0xs0", 102, c.hash, c.kind, c.account);
        const auto expected =
            c.kind == TransactionKind::TRANSFER   ? UTransferTransactionRepo(db()).standingOfHash(c.hash)
            : c.kind == TransactionKind::PROMOTER ? UPromoterTransactionRepo(db()).standingOfHash(c.hash)
                                                  : UTokenTransactionRepo(db()).standingOfHash(c.hash);
        EXPECT_EQ(got.standing.confirmed, expected.confirmed) << c.name;
        EXPECT_EQ(got.standing.pendingId, expected.pendingId) << c.name;
        EXPECT_EQ(got.count, 4) << c.name;
        EXPECT_EQ(got.twinHash.value_or("none"), c.hash == "u2" ? "none" : "u2") << c.name;
        // Stays empty only if the single read throws, as it does for the address with two rows.
        // The combined read shows that case by leaving its account unset, while a set but null
        // account means there is no row.
        std::optional<std::string> stored;
        try {
            stored = accountText(AccountStateRepo(db()).findOneByAddress(c.account));
        } catch (const DatabaseException&) {
        }
        EXPECT_EQ(got.account ? std::optional(accountText(*got.account)) : std::nullopt, stored) << c.name;
    }
    // "u1" belongs to "0xs1", yet it is found while asking about "0xs0": the standing of a hash
    // does not depend on the sender in the question.
    EXPECT_TRUE(pool.senderPool("0xs0", 0, "u1", TransactionKind::TRANSFER, "0xs0").standing.pendingId.has_value());

    // Many asks at once (of several kinds, more than one statement takes) answer each as it does alone, in order.
    std::vector<UTransactionRepo::SenderPoolAsk> asks;
    // Four rounds of the ten cases above make 40 asks. Repeating them also checks that equal
    // questions in one batch are each answered.
    for (int round = 0; round < 4; ++round) {
        for (const auto& c : pools) asks.push_back({c.sender, c.nonce, c.hash, TransactionKind::TRANSFER, c.sender});
        for (const auto& c : standings) asks.push_back({"0xs0", 102, c.hash, c.kind, c.account});
    }
    // Joins every part of an answer into one text. A pending id that is absent becomes -1, and an
    // unset account "unanswered", which differs from the "none" of a missing row.
    const auto poolText = [&](const UTransactionRepo::SenderPool& p) {
        return std::to_string(p.count) + " " + p.fees.toPlainString() + " " + p.amounts.toPlainString() + " " +
               p.twinHash.value_or("none") + " " + std::to_string(p.standing.confirmed) + " " +
               std::to_string(p.standing.pendingId.value_or(-1)) + " " +
               (p.account ? accountText(*p.account) : std::string("unanswered"));
    };
    // The batch runs inside a transaction after deferStatements has been called, while the single
    // asks it is compared with run afterwards, outside that transaction.
    const auto together = db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        Database::deferStatements();
        return pool.senderPools(asks);
    });
    // Fatal, since the loop below indexes both lists in step and relies on answer i belonging to
    // ask i.
    ASSERT_EQ(together.size(), asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
        const auto& a = asks[i];
        EXPECT_EQ(poolText(together[i]),
                  poolText(pool.senderPool(a.senderAddress, a.nonce, a.hash, a.kind, a.accountKey)))
            << i << " " << a.senderAddress << " " << a.hash;
    }

    // Deleting by keys takes the base and kind rows of exactly those records, whatever their kind.
    const auto stale = pool.keysBelowNonce({{"0xs0", 103}});
    pool.deleteKeys(stale);
    for (const std::string hash : {"u0", "u2", "up"}) EXPECT_EQ(pool.findOneByHash(hash), nullptr) << hash;
    EXPECT_EQ(pool.count(), 6);
    EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 6);
    EXPECT_EQ(rowsOf("unconfirmed_promoter_tx"), 0);
    pool.deleteKeys({});
    EXPECT_EQ(pool.count(), 6);

    // A base row without its kind row fails as the records' read does.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
        // Removes the kind row of "u3", a record of "0xs1", with plain SQL, because the repository
        // deletes both rows together. The reads below must report the broken record instead of
        // skipping it.
        s << "delete from unconfirmed_transfer_tx where id = " + std::to_string(pool.findOneByHash("u3")->getId());
    });
    EXPECT_THROW(pool.findAllBySenderAddressIn({"0xs1"}), DatabaseException);
    try {
        pool.keysBelowNonce({{"0xs1", 1000}});
        FAIL() << "no error";
    } catch (const DatabaseException& e) {
        EXPECT_NE(std::string(e.what()).find("has no kind row"), std::string::npos) << e.what();
    }
    // The two remaining column reads go through the same check: each has to throw, and the message
    // has to name the missing kind row.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { pool.spendingBySenderAddress("0xs1"); },
             [&] { pool.senderPool("0xs1", 0, "another", TransactionKind::TRANSFER, "0xs1"); }}) {
        try {
            read();
            FAIL() << "no error";
        } catch (const DatabaseException& e) {
            EXPECT_NE(std::string(e.what()).find("has no kind row"), std::string::npos) << e.what();
        }
    }
}

// Sets up one sender with three records at nonce 5 and one at nonce 6, then varies the nonce and
// hash asked about. Count and sums cover the whole pool of the sender, so they stay the same in
// every case.
TEST_P(RepositoryTest, ASendersPoolNamesTheLowestIdTwinAtTheNonceAndSumsEveryKindsAmount) {
    UTransactionRepo pool(db());
    // Saved in this order, so ids rise down the list while the hashes do not; three records share nonce 5.
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        for (const auto& [hash, nonce] : std::vector<std::pair<std::string, int64_t>>{{"t-z", 5}, {"t-a", 5}}) {
            UnconfirmedTransferTx t(1, Decimal::parse("0.01"), "0xt", hash, "s", "pk", Decimal::parse("1.5"),
                                    std::string("0xr"));
            t.setNonce(nonce);
            pool.save(t);
        }
        UnconfirmedPromoterTx p(1, Decimal::parse("3"), "0xt", "t-p", "s", "pk", "key", Decimal::parse("2000"));
        p.setNonce(5);
        pool.save(p);
        UnconfirmedTransferTx t(1, Decimal::parse("0.02"), "0xt", "t-m", "s", "pk", Decimal::parse("4"),
                                std::string("0xr"));
        t.setNonce(6);
        pool.save(t);
    });
    struct Case {
        const char* name;
        int64_t nonce;
        std::string hash;
        const char* twin;  // expected, or nullptr
    };
    // At nonce 5 the ids rise in the order "t-z", "t-a", "t-p". The first one whose hash is not
    // the asked one is the twin: "t-z" as a rule, and "t-a" when "t-z" itself is asked.
    const std::vector<Case> cases = {
        {"the lowest id, not the lowest hash", 5, "another", "t-z"},
        {"its own hash skipped for the next id", 5, "t-z", "t-a"},
        {"a later record's own hash", 5, "t-p", "t-z"},
        {"the only record at the nonce is its own", 6, "t-m", nullptr},
        {"the only record at the nonce", 6, "another", "t-m"},
        {"no record at the nonce", 9, "another", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = pool.senderPool("0xt", c.nonce, c.hash, TransactionKind::TRANSFER, "0xt");
        EXPECT_EQ(got.twinHash.value_or("none"), c.twin ? c.twin : "none") << c.name;
        EXPECT_EQ(got.count, 4) << c.name;
        // 0.01 + 0.01 + 3 + 0.02 = 3.04 for the fees, and 1.5 + 1.5 + 2000 + 4 = 2007 for the
        // amounts on the next line. The promoter's share is included in both.
        EXPECT_EQ(got.fees.compareTo(Decimal::parse("3.04")), 0) << c.name << ": " << got.fees.toPlainString();
        EXPECT_EQ(got.amounts.compareTo(Decimal::parse("2007")), 0) << c.name << ": " << got.amounts.toPlainString();
    }
}

// Follows single saves and keyed deletes, each of which touches a common row and a kind row. After
// each failure the repository count and the raw table counts are compared, since a half-done write
// would make them disagree.
TEST_P(RepositoryTest, OneRecordSavesAndKeyedDeletesAreWholeOrNothing) {
    UTransactionRepo pool(db());
    // One new record at a time (its two rows in one statement on PostgreSQL): ids in save order, the rows as
    // saved.
    UnconfirmedTransferTx a(5, Decimal::parse("0.25"), "0xs", "ha", "sig", "pk", Decimal::parse("1.5"),
                            std::string("0xr"), std::string("memo"));
    a.setNonce(3);
    pool.save(a);
    UnconfirmedPromoterTx p(6, Decimal::of(1, 8), "0xs", "hp", "s", "pk", "key", Decimal::parse("1000"));
    pool.save(p);
    // Ids come from one sequence over the kinds, so a promoter transaction saved right after a
    // transfer gets the next number.
    EXPECT_EQ(p.getId(), a.getId() + 1);
    const auto stored = std::dynamic_pointer_cast<UnconfirmedTransferTx>(pool.findOneByHash("ha"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getId(), a.getId());
    EXPECT_EQ(stored->getNonce(), 3);
    EXPECT_EQ(stored->getTimestamp(), 5);
    // Amounts come back with eight decimals, so 0.25 is read as 0.25000000.
    EXPECT_EQ(stored->getFee().toPlainString(), "0.25000000");
    EXPECT_EQ(stored->getAmount().toPlainString(), "1.50000000");
    EXPECT_EQ(stored->getRecipientAddress().value_or("none"), "0xr");
    EXPECT_EQ(stored->getData().value_or("none"), "memo");
    EXPECT_EQ(stored->getSignature(), "sig");

    // A save that fails (its hash is pooled already) leaves no row of it and no id.
    UnconfirmedTransferTx twin(7, Decimal::parse("0.5"), "0xt", "ha", "s", "pk", Decimal::parse("1"),
                               std::string("0xr"));
    // The sender and the other fields differ; the repeated hash "ha" is what makes the save fail.
    EXPECT_THROW(pool.save(twin), std::exception);
    EXPECT_EQ(twin.getId(), 0);
    EXPECT_EQ(pool.count(), 2);
    EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 1);

    // Keys naming another kind than the stored one: the base row's foreign key fails the delete, and nothing
    // of it stays done.
    using Key = UTransactionRepo::Key;
    // Only id and kind are filled in, as the delete does not need hash, sender or nonce. The first
    // key is wrong, because that record is a transfer. The second is right, yet its promoter must
    // survive too, since the call fails as a whole.
    EXPECT_THROW(pool.deleteKeys({Key{a.getId(), {}, {}, 0, TransactionKind::PROMOTER},
                                  Key{p.getId(), {}, {}, 0, TransactionKind::PROMOTER}}),
                 std::exception);
    EXPECT_EQ(pool.count(), 2);
    EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 1);
    EXPECT_EQ(rowsOf("unconfirmed_promoter_tx"), 1);
    pool.deleteKeys(
        {Key{a.getId(), {}, {}, 0, TransactionKind::TRANSFER}, Key{p.getId(), {}, {}, 0, TransactionKind::PROMOTER}});
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 0);
    EXPECT_EQ(rowsOf("unconfirmed_promoter_tx"), 0);
}

// Removes a large scattered selection by key and compares what is left by hash. Nearby rows that
// were not named would be missed from the kept set if the delete took too much.
TEST_P(RepositoryTest, KeyedDeletesOfManyRowsTakeExactlyThose) {
    // Past every statement and list size of the delete (a block prunes about 100 rows, a long gap many more):
    // of 600 transfers and 3 promoters pooled, every other transfer and one promoter go.
    UTransactionRepo pool(db());
    std::vector<UTransactionRepo::Ptr> records;
    for (int i = 0; i < 600; ++i) {
        auto tx = std::make_shared<UnconfirmedTransferTx>(i, Decimal::parse("0.01"), "0xs" + std::to_string(i % 7),
                                                          "h" + std::to_string(i), "sig", "pk", Decimal::parse("1"),
                                                          std::string("0xr"));
        tx->setNonce(i);
        records.push_back(tx);
    }
    for (int i = 0; i < 3; ++i) {
        records.push_back(std::make_shared<UnconfirmedPromoterTx>(i, Decimal::of(1, 8), "0xp", "p" + std::to_string(i),
                                                                  "s", "pk", "key" + std::to_string(i),
                                                                  Decimal::parse("1000")));
    }
    // The records are shared pointers, and saveAll writes the new ids into them; the keys below
    // are built from those ids.
    pool.saveAll(records);
    using Key = UTransactionRepo::Key;
    std::vector<Key> gone;
    std::set<std::string> kept;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool promoter = i >= 600;
        // Picks the even indexes among the first 600, which makes 300 transfers, and index 601,
        // the second of the three promoters. So 300 transfers and two promoters are kept.
        if (promoter ? i == 601 : i % 2 == 0) {
            gone.push_back(Key{records[i]->getId(), {}, {}, 0, records[i]->kind()});
        } else {
            kept.insert(records[i]->getHash());
        }
    }
    pool.deleteKeys(gone);
    std::set<std::string> stored;
    for (const auto& tx : pool.findAll()) stored.insert(tx->getHash());
    EXPECT_EQ(stored, kept);
    EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 300);
    EXPECT_EQ(rowsOf("unconfirmed_promoter_tx"), 2);
    // The same statement again with another number of rows.
    pool.deleteKeys({Key{records[1]->getId(), {}, {}, 0, TransactionKind::TRANSFER}});
    EXPECT_EQ(pool.count(), 301);
}

// Covers the save that first deletes given keys. Two failing calls must change nothing, neither in
// the tables nor in the counts the pool keeps per kind, and then a valid call must do both parts.
TEST_P(RepositoryTest, ASaveWithDeletesIsWholeOrNothing) {
    UTransactionRepo pool(db());
    // Builds transfers that differ only in hash and in a sender derived from it, so each belongs
    // to a sender of its own.
    auto transfer = [](const std::string& hash) {
        return UnconfirmedTransferTx(5, Decimal::parse("0.25"), "0x" + hash, hash, "sig", "pk", Decimal::parse("1"),
                                     std::string("0xr"));
    };
    using Key = UTransactionRepo::Key;
    auto a = transfer("ha");
    auto b = transfer("hb");
    pool.save(a);
    pool.save(b);
    UnconfirmedPromoterTx p(6, Decimal::of(1, 8), "0xs", "hp", "s", "pk", "key", Decimal::parse("1000"));
    pool.save(p);
    // The starting point for the checks below; if this count were already wrong, the later
    // comparisons would mean little.
    ASSERT_EQ(pool.countOfKind(TransactionKind::TRANSFER), 2);

    // Failures of the write itself or of its deletes: nothing of either stays, the index keeps its counts, and
    // the next write on the database goes through.
    struct Case {
        const char* name;
        std::string hash;
        std::vector<Key> deleteFirst;
    };
    // In the first case the delete of "ha" is valid and the insert fails on "hb". In the second
    // the hash "hc" is free, but the promoter is named as a transfer. Either way "ha" has to be
    // there afterwards.
    const std::vector<Case> failing = {
        {"the record's hash is pooled already", "hb", {Key{a.getId(), {}, {}, 0, TransactionKind::TRANSFER}}},
        {"a key names another kind than the stored one",
         "hc",
         {Key{a.getId(), {}, {}, 0, TransactionKind::TRANSFER}, Key{p.getId(), {}, {}, 0, TransactionKind::TRANSFER}}},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        auto tx = transfer(c.hash);
        EXPECT_THROW(pool.save(tx, c.deleteFirst), std::exception);
        EXPECT_EQ(tx.getId(), 0);
        EXPECT_EQ(pool.count(), 3);
        EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 2);
        EXPECT_EQ(rowsOf("unconfirmed_promoter_tx"), 1);
        EXPECT_EQ(pool.countOfKind(TransactionKind::TRANSFER), 2);
        EXPECT_TRUE(pool.findOneByHash("ha"));
    }

    // The deletes and the write together: the victim's rows go, the new record takes the next id.
    auto c = transfer("hc");
    pool.save(c, {Key{a.getId(), {}, {}, 0, TransactionKind::TRANSFER}});
    // Checked as greater, not as exactly one more: a PostgreSQL sequence does not take back
    // numbers drawn by statements that failed, so a gap is allowed.
    EXPECT_GT(c.getId(), p.getId());
    EXPECT_FALSE(pool.findOneByHash("ha"));
    const auto stored = pool.findOneByHash("hc");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getId(), c.getId());
    EXPECT_EQ(pool.count(), 3);
    EXPECT_EQ(rowsOf("unconfirmed_transfer_tx"), 2);
    EXPECT_EQ(pool.countOfKind(TransactionKind::TRANSFER), 2);
    // "hb" and "hc" have the same fee of 0.25, and the record with the lower id is named. The
    // deleted "ha" had a lower id still, so naming it would show that the index was not updated.
    EXPECT_EQ(pool.evictionCandidate(TransactionKind::TRANSFER, "0xz", Decimal::parse("1")), b.getId());
}

// Sort names come from the caller and end up in the statement's order clause, where they cannot be
// bound as values. Unknown names must be refused with a ValidationException before that.
TEST_P(RepositoryTest, SortNamesGoThroughTheAllowList) {
    storedBlock(1);
    TransactionRepo txs(db());
    // "height" is a real sort name for blocks but not for transactions, so each repository has to
    // judge names by its own list.
    for (const char* name : {"id; drop table main_block", "height", "unknown"}) {
        try {
            txs.findAll(AppPageRequest(0, 10, {name}));
            FAIL() << name;
        } catch (const ValidationException& e) {
            EXPECT_NE(std::string(e.what()).find("Unknown sort property"), std::string::npos);
        }
    }
    EXPECT_THROW(MainBlockRepo(db()).findAll(AppPageRequest(0, 10, {"id; drop table x"})), ValidationException);
    // The block stored at the start is still there, so the refused name had no effect on the
    // table.
    EXPECT_EQ(MainBlockRepo(db()).count(), 1);
    EXPECT_NO_THROW(txs.findAll(AppPageRequest(0, 10, {"fee", "timestamp"}, SortDirection::ASC)));
    // "amount" is accepted by the transfer repository, whose rows have that column.
    EXPECT_NO_THROW(TransferTransactionRepo(db()).findAll(AppPageRequest(0, 10, {"amount"})));
}

// Puts a genesis and a main block into the staging table, turns them back into blocks and compares
// them with the originals. It also covers the empty table, a refused duplicate and truncation.
TEST_P(RepositoryTest, StagingRowsHoldWholeBlocks) {
    TempBlockRepo staging(db());
    // With no rows there is no highest or lowest height. The result is an empty optional, so it
    // cannot be confused with height 0.
    EXPECT_FALSE(staging.maxHeight().has_value());
    EXPECT_FALSE(staging.minHeight().has_value());

    auto block = test::fullMainBlock(20);
    auto genesis = test::sampleGenesisBlock(19, 2);
    std::vector<TempBlockRepo::Ptr> rows = {std::make_shared<TempBlock>(TempBlock::fromBlock(*genesis)),
                                            std::make_shared<TempBlock>(TempBlock::fromBlock(*block))};
    staging.saveAll(rows);
    EXPECT_EQ(staging.count(), 2);
    EXPECT_EQ(staging.minHeight(), std::optional<int64_t>(19));
    EXPECT_EQ(staging.maxHeight(), std::optional<int64_t>(20));
    EXPECT_EQ(staging.countByHeightGreaterThan(19), 1);
    // Height 21 is not staged and is simply left out of the answer.
    EXPECT_EQ(staging.findByHeightIn({19, 20, 21}).size(), 2u);

    auto back = std::dynamic_pointer_cast<MainBlock>(staging.findFirstByHeight(20)->toBlock());
    ASSERT_TRUE(back);
    // Comparing the serialized text covers the nested lists as well, which a check of single
    // fields could easily miss.
    EXPECT_EQ(SerializationUtils::serialize(*back), SerializationUtils::serialize(*block));  // every field and order
    EXPECT_EQ(back->getTokenStateList().size(), 2u);
    auto backGenesis = std::dynamic_pointer_cast<GenesisBlock>(staging.findFirstByHeight(19)->toBlock());
    ASSERT_TRUE(backGenesis);
    EXPECT_EQ(backGenesis->getActivePromoters(), genesis->getActivePromoters());

    // Height 20 is taken, and the different content "00" shows whether the failed save replaced
    // the stored row, which the next check rules out.
    TempBlock again(20, "00");
    EXPECT_ANY_THROW(staging.save(again));
    EXPECT_EQ(staging.findFirstByHeight(20)->getBlock(), rows[1]->getBlock());

    staging.truncate();
    EXPECT_EQ(staging.count(), 0);
    EXPECT_FALSE(staging.maxHeight().has_value());
    EXPECT_FALSE(staging.minHeight().has_value());
}

// Links one receipt to a main block and one to a genesis, and reads both back. It also covers
// links made before the block had an id, and deletion by height for both kinds.
TEST_P(RepositoryTest, ReceiptsLinkToEitherBlockKind) {
    auto main = storedBlock(3);
    // Uses height 3 like the main block, so the height alone cannot tell which block a receipt
    // belongs to; the link has to lead to the right kind.
    auto genesis = test::sampleGenesisBlock(3, 1);
    GenesisBlockRepo(db()).save(*genesis);
    ReceiptRepo receipts(db());
    Receipt onMain("tx1", std::string(512, '0'), "r1", main);
    Receipt onGenesis("tx2", std::string(512, '0'), "r2", genesis);
    receipts.saveAll({std::make_shared<Receipt>(onMain), std::make_shared<Receipt>(onGenesis)});

    auto r1 = receipts.findOneByTransactionHash("tx1");
    ASSERT_TRUE(r1 && r1->getBlock());
    EXPECT_EQ(r1->getBlock()->getHash(), main->getHash());
    auto r2 = receipts.findOneByTransactionHash("tx2");
    ASSERT_TRUE(r2 && r2->getBlock());
    // The cast proves that the block came back as a genesis and not as a main block of the same
    // height.
    EXPECT_TRUE(std::dynamic_pointer_cast<const GenesisBlock>(r2->getBlock()));
    EXPECT_EQ(receipts.findAllByBlock(*main).size(), 1u);
    EXPECT_EQ(receipts.findAllByBlockIn({main, genesis}).size(), 2u);
    // Links taken before the block was saved (a header copy with id 0) still find their block.
    auto late = test::fullMainBlock(30);
    // The receipt and the transaction below are built while the block is still unsaved. The block
    // is saved next, and only then are they, so the link must be resolved to the real id at that
    // time.
    Receipt early("tx3", std::string(512, '0'), "r3", late);
    TransferTx earlyTx(1, Decimal::parse("0"), "0xq", "early-tx", "s", "pk", Decimal::parse("1"), std::nullopt,
                       std::nullopt, late);
    MainBlockRepo(db()).save(*late);
    receipts.save(early);
    TransactionRepo(db()).save(earlyTx);
    EXPECT_EQ(receipts.findOneByTransactionHash("tx3")->getBlock()->getId(), late->getId());
    EXPECT_EQ(TransactionRepo(db()).findOneByHash("early-tx")->getBlock()->getId(), late->getId());
    TransactionRepo(db()).remove(earlyTx);
    receipts.deleteAllByBlockHeightIn({30});

    receipts.deleteAllByBlockHeightIn({});
    EXPECT_EQ(receipts.count(), 2);
    // Deletes by height across both block kinds: the main block and the genesis at height 3 each
    // had one receipt, so none is left.
    receipts.deleteAllByBlockHeightIn({3});
    EXPECT_EQ(receipts.count(), 0);
}

// Loads the word list and checks both lookups, then checks the latest faucet drip by address and
// by IP. The lookups differ on a miss: by index they throw, by value or IP they return null.
TEST_P(RepositoryTest, SeedWordsAndFaucetDrips) {
    SeedWordRepo words(db());
    std::istringstream list{std::string(Resources::get("bip39-english.txt"))};
    std::string w;
    int32_t index = 0;
    db().inTransaction(TxMode::READ_WRITE, [&](soci::session&) {
        // Fills the table only if it is empty, so words already present are neither doubled nor
        // refused as duplicates.
        if (words.count() == 0) {
            while (std::getline(list, w)) {
                // A blank line is skipped before the index is raised, so indexes stay without gaps
                // and match the positions in the list.
                if (w.empty()) continue;
                SeedWord sw(index++, w);
                words.save(sw);
            }
        }
    });
    EXPECT_EQ(words.count(), 2048);
    EXPECT_EQ(words.findOneByIndex(0).getValue(), "abandon");
    EXPECT_EQ(words.findOneByIndex(2047).getValue(), "zoo");
    EXPECT_EQ(words.findOneByValue("zoo")->getIndex(), 2047);
    EXPECT_EQ(words.findOneByValue("notaword"), nullptr);
    EXPECT_THROW(words.findOneByIndex(2048), DatabaseException);

    FaucetDripRepo drips(db());
    FaucetDrip older("0xa", "10.0.0.1", "t1", 100);
    FaucetDrip newer("0xa", "10.0.0.2", "t2", 200);
    FaucetDrip other("0xb", "10.0.0.3", "t3", 300);
    // The newer drip is saved first. If the query took the last inserted row instead of the
    // highest creation time, it would return "t1" rather than "t2".
    drips.save(newer);
    drips.save(older);
    drips.save(other);
    EXPECT_EQ(drips.findFirstByAddressOrderByCreatedAtDesc("0xa")->getTxHash(), "t2");
    EXPECT_EQ(drips.findFirstByIpOrderByCreatedAtDesc("10.0.0.3")->getAddress(), "0xb");
    EXPECT_EQ(drips.findFirstByIpOrderByCreatedAtDesc("10.9.9.9"), nullptr);
    // The address has 65 characters. SQLite does not enforce a declared text length by itself, so
    // under that dialect the refusal has to come from more than the column type.
    FaucetDrip tooLong(std::string(65, 'a'), "ip", "t", 1);
    EXPECT_THROW(drips.save(tooLong), DatabaseException);
}

// Follows the ids given out by single saves and by a list save. The expected numbers rest on a
// fresh sequence: 1 to 3 for the single words, then 4 to 10 for the seven of the list.
TEST_P(RepositoryTest, SeedWordListsTakeTheSequencesNextIdsInListOrder) {
    SeedWordRepo words(db());
    for (int32_t i = 0; i < 3; ++i) {
        SeedWord single(100 + i, "single" + std::to_string(i));
        words.save(single);
        EXPECT_EQ(single.getId(), i + 1);
    }
    // Words that an array literal must quote: separators, quotes, backslashes, braces, NULL, blanks, non-ASCII.
    const std::vector<std::string> values = {"a,b", "say \"hi\"", "back\\slash", "{braced}", "NULL", " ", "Zürich"};
    std::vector<SeedWord> list;
    for (std::size_t i = 0; i < values.size(); ++i) list.emplace_back(static_cast<int32_t>(i), values[i]);
    // The list is passed by reference and each word receives its id, which is compared below with
    // the id read from the table.
    words.saveAll(list);
    const auto stored = db().inTransaction(TxMode::READ_ONLY, [](soci::session& s) {
        std::vector<std::tuple<long long, int, std::string>> out;
        // Indexes below 100 leave out the three single words, stored at 100 to 102. Ordering by id
        // then shows whether the ids follow the list order.
        soci::rowset<soci::row> rows = s.prepare << "select id, ind, word from seed_word where ind < 100 order by id";
        for (const auto& r : rows)
            out.emplace_back(rowread::i64(r, "id"), rowread::i32(r, "ind"), rowread::str(r, "word"));
        return out;
    });
    ASSERT_EQ(stored.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Three ids were used before the list, so its first word, at position 0, gets id 4.
        const long long id = static_cast<long long>(i) + 4;
        EXPECT_EQ(list[i].getId(), id) << i;
        EXPECT_EQ(stored[i], std::make_tuple(id, static_cast<int>(i), values[i])) << i;
    }

    // A list that cannot be stored (its fourth id is taken) leaves no row and no id behind.
    db().inTransaction(TxMode::READ_WRITE, [](soci::session& s) {
        // The sequence stands at 10, so the next list of four would take 11, 12, 13 and 14.
        // Storing id 14 by hand makes exactly the fourth word collide, after three that would have
        // fitted.
        s << "insert into seed_word (ind, id, word) values (500, 14, 'taken')";
    });
    std::vector<SeedWord> refused = {SeedWord(200, "p"), SeedWord(201, "q"), SeedWord(202, "r"), SeedWord(203, "s")};
    EXPECT_ANY_THROW(words.saveAll(refused));
    for (const auto& word : refused) EXPECT_EQ(word.getId(), 0);
    // 3 single words, 7 from the list and the one inserted by hand make 11, so nothing of the
    // refused list was stored.
    EXPECT_EQ(words.count(), 3 + static_cast<int64_t>(values.size()) + 1);
    std::vector<SeedWord> none;
    EXPECT_NO_THROW(words.saveAll(none));
}

// The TEST_P bodies above are only templates until a parameter set is attached. This line supplies
// it for the whole suite, and GetParam() returns the dialect of the current run.
VELMORA_INSTANTIATE_DB_TEST(RepositoryTest);

}  // namespace
}  // namespace velmora
