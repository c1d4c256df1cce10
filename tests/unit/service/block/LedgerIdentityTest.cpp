// What the ledger stores and answers for a fixed little chain, against a recorded copy: every row of every table
// (ids included) in id order, the sequences, each block's roots and the bytes of its epoch pages, on the node
// that built the blocks and on one that imported them. Faster storage code must leave all of it as it is.
// VELMORA_WRITE_IDENTITY=1 records the copy anew (only ever from code known to be right).
#include <gtest/gtest.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/block/BlockWorld.h"
#include "support/ledger/ScratchDatabase.h"
#include "velmora/component/core/ChainIntegrity.h"
#include "velmora/component/core/DBChecker.h"
#include "velmora/db/MigrationRunner.h"
#include "velmora/ext/ByteBuffer.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/util/Clock.h"
#include "velmora/util/MessageUtil.h"
#include "velmora/validation/block/MainBlockValidator.h"

namespace velmora::test {
namespace {

inline const TestKey& keyD() {
    static TestKey k(0x66);
    return k;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::vector<std::string> strings(soci::session& s, const std::string& sql, const std::string& param = "") {
    std::vector<std::string> out;
    soci::row row;
    soci::statement st = param.empty() ? (s.prepare << sql, soci::into(row))
                                       : (s.prepare << sql, soci::use(param, "p"), soci::into(row));
    st.execute(false);
    while (st.fetch()) out.push_back(row.get<std::string>(0));
    return out;
}

// Every table but the migration history, each row as its columns' texts, then the sequences.
std::string dumpTables(Database& db) {
    const bool pg = db.dialect() == Dialect::POSTGRESQL;
    std::ostringstream out;
    db.inTransaction(TxMode::READ_ONLY, [&](soci::session& s) {
        const auto tables =
            strings(s, pg ? "select cast(table_name as text) from information_schema.tables where table_schema = "
                            "current_schema() and table_type = 'BASE TABLE' order by 1"
                          : "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' "
                            "order by name");
        for (const auto& table : tables) {
            if (table == MigrationRunner::kHistoryTable) continue;
            const auto columns =
                strings(s,
                        pg ? "select cast(column_name as text) from information_schema.columns where table_schema = "
                             "current_schema() and table_name = :p order by ordinal_position"
                           : "select name from pragma_table_info(:p) order by cid",
                        table);
            std::string select;
            std::string order;
            for (const auto& c : columns) {
                select += (select.empty() ? "" : ", ") + ("cast(" + quoted(c) + " as text)");
                if (c == "id") order = quoted(c);
            }
            if (order.empty()) {
                for (const auto& c : columns) order += (order.empty() ? "" : ", ") + quoted(c);
            }
            out << "table " << table << "\n";
            soci::row row;
            soci::statement st =
                (s.prepare << "select " + select + " from " + quoted(table) + " order by " + order, soci::into(row));
            st.execute(false);
            while (st.fetch()) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    out << (i == 0 ? "  " : " | ") << columns[i] << "="
                        << (row.get_indicator(i) == soci::i_null ? std::string("NULL") : row.get<std::string>(i));
                }
                out << "\n";
            }
        }
        if (pg) {
            for (const auto& seq : strings(s,
                                           "select cast(sequence_name as text) from information_schema.sequences "
                                           "where sequence_schema = current_schema() order by 1")) {
                out << "sequence " << seq << " "
                    << strings(s,
                               "select cast(last_value as text) || ' ' || cast(is_called as text) from " + quoted(seq))
                           .at(0)
                    << "\n";
            }
        }
    });
    return out.str();
}

std::string hexOf(const Message& message) {
    ByteBuffer buf;
    message.write(buf);
    return ByteUtils::toHexString(buf.release());
}

// The roots of every main block and the bytes of the epoch's pages, full and light.
std::string dumpChain(BlockManager& blocks) {
    std::ostringstream out;
    for (SyncMode mode : {SyncMode::FULL, SyncMode::LIGHT}) {
        auto page = blocks.mainBlocksPage(1, mode, 0, 10);
        out << "page " << mode.name() << " top=" << page.epochTop << "\n";
        for (const auto& b : page.blocks) {
            out << "  height=" << b->getHeight() << " hash=" << b->getHash() << " tx=" << b->getTransactionMerkleHash()
                << " state=" << b->getStateMerkleHash() << " receipt=" << b->getReceiptMerkleHash() << "\n  "
                << hexOf(MessageUtil::ofBlock(*b)) << "\n";
        }
    }
    return out.str();
}

// A single-anchor chain (every slot is A's): A builds and commits two blocks from its pool, D imports them.
class LedgerIdentityTest : public BlockWorld {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The fee and the deposit of the pool's registration, which block building checks as the peers do.
        consensus.setFeePromoterTx(Decimal::parse("1"));
        consensus.setAmountPromoterTx(Decimal::parse("10"));
        second = ScratchDatabase::open(GetParam(), "id");
        ASSERT_NE(second, nullptr);
        ledger->seed({&keyA()});
        other = std::make_unique<Ledger>(second->db(), consensus, keyD(), dir / "d");
        other->ctx.clock->setFixed(clock().nowMillis());
        other->seed({&keyA()});
    }
    void TearDown() override {
        other.reset();
        second.reset();
        BlockWorld::TearDown();
    }
    std::filesystem::path fixture() const {
        return std::filesystem::path(__FILE__).parent_path() / "identity" /
               (std::string("ledger-") + (GetParam() == Dialect::SQLITE ? "sqlite" : "postgresql") + ".txt");
    }

    std::unique_ptr<ScratchDatabase> second;
    std::unique_ptr<Ledger> other;
};

TEST_P(LedgerIdentityTest, BuiltImportedAndCommittedBlocksStoreAndAnswerWhatTheyAlwaysDid) {
    std::ostringstream out;
    auto step = [&](const std::string& name) {
        auto built = ledger->ctx.blockManager->createMainBlock();
        out << "built " << name << " " << hexOf(MessageUtil::ofBlock(*built)) << "\n";
        other->ctx.blockManager->add(MessageUtil::ofMessage(MessageUtil::ofBlock(*built)));
        ledger->ctx.blockManager->add(built);
        ASSERT_EQ(other->ctx.blockManager->lastBlock()->getHash(), built->getHash());
    };
    for (int i = 0; i < 4; ++i) ledger->pendTransfer(userKey(), i, std::to_string(i + 1) + ".25");
    ledger->pendRegistration(userKey(), 4, keyD().publicHex());
    ledger->pendTransfer(recipientKey(), 0, "0.5");  // an empty sender: refused when the block is built
    step("first");
    clock().advance(15000);
    other->ctx.clock->advance(15000);
    ledger->pendTransfer(userKey(), 5, "7");
    ledger->pendTransfer(userKey(), 6, "0.125", "0.02000000");
    ledger->pendTransfer(userKey(), 9, "1");  // a nonce gap: stays pending
    step("second");
    clock().advance(15000);
    other->ctx.clock->advance(15000);
    step("empty");
    ASSERT_FALSE(HasFatalFailure());

    out << "== builder\n" << dumpTables(ledger->ctx.database) << dumpChain(*ledger->ctx.blockManager);
    out << "== importer\n" << dumpTables(second->db()) << dumpChain(*other->ctx.blockManager);
    const std::string actual = out.str();

    const char* write = std::getenv("VELMORA_WRITE_IDENTITY");  // NOLINT(concurrency-mt-unsafe)
    if (write != nullptr && std::string(write) == "1") {
        std::filesystem::create_directories(fixture().parent_path());
        std::ofstream(fixture(), std::ios::binary) << actual;
        GTEST_SKIP() << "recorded " << fixture();
    }
    std::ifstream in(fixture(), std::ios::binary);
    ASSERT_TRUE(in) << "missing " << fixture();
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());

    // The stored chain passes the boot check in both modes, on the node that built it and on the one that
    // imported it.
    for (Ledger* node : {ledger.get(), other.get()}) {
        DBChecker checker(*node->ctx.blockManager, *node->ctx.mainBlockValidator, *node->ctx.chainIntegrity,
                          (dir / "boot" / "config.json").string());
        for (SyncMode mode : {SyncMode::FULL, SyncMode::LIGHT}) checker.prepareDB(mode);
        EXPECT_FALSE(node->ctx.chainIntegrity->isCorrupt()) << node->ctx.chainIntegrity->reason().value_or("");
    }
}

VELMORA_INSTANTIATE_DB_TEST(LedgerIdentityTest);

}  // namespace
}  // namespace velmora::test
