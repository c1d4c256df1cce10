// The references the ledger benchmarks are read against, measured in the same process so that a figure and its
// reference always come from the same machine under the same load:
// - the raw signature verify rate of one core;
// - a raw program writing a full block's 704 rows (the block, 101 transactions with their kind rows, 200 states
//   deleted and re-inserted, 101 receipts) with statements prepared once, in one transaction;
// - the figures of the benchmarks that ran earlier in this process (a full pool against an empty one,
//   PostgreSQL against SQLite, eight threads against one).
#pragma once

#include <benchmark/benchmark.h>
#include <soci/soci.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/ledger/ScratchDatabase.h"
#include "velmora/db/Database.h"
#include "velmora/db/LogWriteCoalescer.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"

namespace velmora::bench {

using SteadyClock = std::chrono::steady_clock;

inline double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Figures recorded by earlier benchmarks of this process, by name.
class Figures {
public:
    static void record(const std::string& name, double value) {
        std::lock_guard lock(mutex());
        values()[name] = value;
    }
    static std::optional<double> get(const std::string& name) {
        std::lock_guard lock(mutex());
        auto it = values().find(name);
        if (it == values().end()) return std::nullopt;
        return it->second;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, double>& values() {
        static std::map<std::string, double> v;
        return v;
    }
};

// Sets `counter` to value / reference when the reference was measured.
inline void ratio(benchmark::State& state, const std::string& counter, double value,
                  const std::optional<double>& reference) {
    if (reference && *reference > 0) state.counters[counter] = value / *reference;
}

// Signatures verified per second on one core (the median of five rounds).
inline double verifyRateOneCore() {
    static const double rate = [] {
        const Bytes secret(32, 0x5a);
        const ECKey key(secret);
        const Bytes publicKey = key.getPublic();
        const Bytes hash = ByteUtils::fromHexString(HashUtils::doubleSha256Hex(Bytes{1, 2, 3}));
        const std::string signature = SignatureUtils::sign(hash, secret);
        constexpr int kRound = 500;
        std::vector<double> rates;
        for (int round = 0; round < 5; ++round) {
            const auto start = SteadyClock::now();
            for (int i = 0; i < kRound; ++i)
                benchmark::DoNotOptimize(SignatureUtils::verify(hash, signature, publicKey));
            rates.push_back(kRound / secondsSince(start));
        }
        std::sort(rates.begin(), rates.end());
        return rates[rates.size() / 2];
    }();
    return rate;
}

// Milliseconds of the raw 704-row commit on `dialect` (the median of twenty blocks), or nullopt when the
// dialect has no server here.
inline std::optional<double> rawBlockCommitMillis(Dialect dialect) {
    static std::mutex mutex;
    static std::map<Dialect, std::optional<double>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(dialect); it != cache.end()) return it->second;
    auto& out = cache[dialect];
    // Stock SQLite: its log gets each frame's header and page in writes of their own, as a plain program's does.
    struct StockLogWrites {
        StockLogWrites() { logwrites::setGathering(false); }
        ~StockLogWrites() { logwrites::setGathering(true); }
    } stock;
    auto scratch = test::ScratchDatabase::open(dialect, "raw");
    if (!scratch) return out;
    const bool pg = dialect == Dialect::POSTGRESQL;
    // Coin columns are numeric on PostgreSQL and scaled integers on SQLite.
    const std::string fee = pg ? "0.00100000" : "100000";
    const std::string amount = pg ? "1.50000000" : "150000000";
    const std::string balance = pg ? "100.00000000" : "10000000000";
    // Texts of a real block's shape: hashes and addresses spread over the whole key space, as an index sees them.
    const auto hashOf = [](const std::string& seed) {
        return HashUtils::doubleSha256Hex(ByteSpan(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
    };
    std::vector<std::string> addresses;
    for (int i = 0; i < 200; ++i) addresses.push_back(std::string("0x").append(hashOf(std::to_string(i) + "a"), 0, 40));
    const std::string signature(140, 's');
    const std::string senderKey(66, 'k');
    const std::string result(512, '0');
    std::vector<double> millis;
    int64_t nextId = 0;
    for (int height = 1; height <= 20; ++height) {
        const std::string blockHash = hashOf(std::to_string(height) + "b");
        std::vector<std::string> txHashes;
        std::vector<std::string> receiptHashes;
        for (int i = 0; i <= 100; ++i) {
            txHashes.push_back(hashOf(std::to_string(height) + "t" + std::to_string(i)));
            receiptHashes.push_back(hashOf(txHashes.back() + "r"));
        }
        std::vector<std::string> stateHashes;
        for (const auto& a : addresses) stateHashes.push_back(hashOf(a + "h" + std::to_string(height)));
        const auto start = SteadyClock::now();
        scratch->db().inTransaction(TxMode::READ_WRITE, [&](soci::session& s) {
            int64_t id = 0;
            int64_t blockId = 0;
            int64_t number = height;
            std::string text;
            std::string text2;
            std::string text3;
            blockId = ++nextId;
            text = blockHash;
            s << "insert into main_block (b_timestamp, height, id, hash, previous_hash, public_key, "
                 "receipt_merkle_hash, signature, state_merkle_hash, transaction_merkle_hash) values "
                 "(:t, :h, :id, :hash, 'prev', 'pk', 'rr', 'sig', 'sr', 'tr')",
                soci::use(number), soci::use(number), soci::use(blockId), soci::use(text);
            soci::statement tx =
                (s.prepare << "insert into \"transaction\" (fee, block_id, id, nonce, t_timestamp, hash, "
                              "sender_address, sender_key, signature) values (" +
                                  std::string(pg ? "cast(:fee as numeric)" : ":fee") +
                                  ", :b, :id, 0, :t, :hash, :sender, :key, :sig)",
                 soci::use(fee), soci::use(blockId), soci::use(id), soci::use(number), soci::use(text),
                 soci::use(text2), soci::use(senderKey), soci::use(signature));
            soci::statement transfer =
                (s.prepare << "insert into transfer_tx (amount, id, data, recipient_address) values (" +
                                  std::string(pg ? "cast(:a as numeric)" : ":a") + ", :id, null, :to)",
                 soci::use(amount), soci::use(id), soci::use(text3));
            for (int i = 0; i <= 100; ++i) {
                id = ++nextId;
                text = txHashes[static_cast<std::size_t>(i)];
                text2 = addresses[static_cast<std::size_t>(i % 200)];
                text3 = addresses[static_cast<std::size_t>(199 - i % 200)];
                tx.execute(true);
                transfer.execute(true);  // the reward's kind row is of the same width
            }
            soci::statement del = (s.prepare << "delete from account_state where address = :a", soci::use(text));
            for (const auto& a : addresses) {
                text = a;
                del.execute(true);
            }
            soci::statement state =
                (s.prepare << "insert into account_state (balance, id, nonce, address, hash) values (" +
                                  std::string(pg ? "cast(:b as numeric)" : ":b") + ", :id, 0, :a, :h)",
                 soci::use(balance), soci::use(id), soci::use(text), soci::use(text2));
            for (std::size_t a = 0; a < addresses.size(); ++a) {
                id = ++nextId;
                text = addresses[a];
                text2 = stateHashes[a];
                state.execute(true);
            }
            soci::statement receipt =
                (s.prepare << "insert into receipt (block_id, id, hash, result, "
                              "transaction_hash) values (:b, :id, :h, :r, :t)",
                 soci::use(blockId), soci::use(id), soci::use(text), soci::use(result), soci::use(text2));
            for (int i = 0; i <= 100; ++i) {
                id = ++nextId;
                text2 = txHashes[static_cast<std::size_t>(i)];
                text = receiptHashes[static_cast<std::size_t>(i)];
                receipt.execute(true);
            }
        });
        millis.push_back(secondsSince(start) * 1000.0);
    }
    std::sort(millis.begin(), millis.end());
    out = millis[millis.size() / 2];
    return out;
}

}  // namespace velmora::bench
