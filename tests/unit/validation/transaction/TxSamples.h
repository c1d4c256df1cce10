#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/DbFixture.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/ledger/TestLedger.h"
#include "velmora/component/key/DerivationKeysHelper.h"
#include "velmora/component/seed/SeedCalculator.h"
#include "velmora/component/seed/SeedPhraseGenerator.h"
#include "velmora/core/sync/VelmoraLock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/Transaction.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/model/dictionary/SeedWordList.h"
#include "velmora/model/dto/ECKey.h"
#include "velmora/service/CryptoService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/ByteUtils.h"
#include "velmora/util/ChainSpec.h"
#include "velmora/util/HashUtils.h"
#include "velmora/util/SignatureUtils.h"
#include "velmora/validation/SeedPhraseValidator.h"
#include "velmora/validation/transaction/TransactionValidationPipeline.h"

namespace velmora::test {

// A key pair that signs transactions the way a wallet does.
struct Signer {
    explicit Signer(uint8_t seed) : privateKey(32, 0) {
        privateKey[31] = seed;
        privateKey[0] = 0x40;
        key = std::make_unique<ECKey>(privateKey);
        publicKeyHex = ByteUtils::toHexString(key->getPublic());
        address = key->getAddress();
    }
    // Sets the public key, then the hash and signature over the current fields on the chain.
    void sign(SignedTransaction& tx, const ChainSpec& chain) const {
        tx.setPublicKey(publicKeyHex);
        tx.setHash(HashUtils::doubleSha256Hex(tx.bytes(chain)));
        tx.setSignature(SignatureUtils::sign(ByteUtils::fromHexString(tx.getHash()), privateKey));
    }
    std::string signText(const Bytes& digest) const { return SignatureUtils::sign(digest, privateKey); }

    Bytes privateKey;
    std::unique_ptr<ECKey> key;
    std::string publicKeyHex;
    std::string address;
};

// A ledger over a scratch SQLite database of its own, for checks whose outcome does not depend on the dialect.
struct ScratchLedger {
    ScratchLedger()
        : scratch(ScratchDatabase::open(Dialect::SQLITE, "validation")),
          ledger(scratch->db(), consensus, scratch->dir() / "node", "") {}
    LedgerContext& operator*() { return *ledger; }
    LedgerContext* operator->() { return ledger.operator->(); }

    ConsensusProperties consensus;
    std::unique_ptr<ScratchDatabase> scratch;
    TestLedger ledger;
};

// A migrated ledger on the fixture's dialect without a node key; states are stored through its state manager.
class LedgerWorld : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        static std::atomic<int> next{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-ledger-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
        ledger = std::make_unique<TestLedger>(db(), consensus, dir_, "");
    }
    void TearDown() override {
        ledger.reset();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
        DbFixture::TearDown();
    }

    LedgerContext& L() const { return **ledger; }
    const ChainSpec& chain() const { return *L().chainSpec; }

    // Stores states as committed rows (a commit of exactly these states), as block import does: lock first.
    template <class... S>
    void store(std::shared_ptr<S>... states) {
        WriteGuard write(*L().chainLock);
        L().stateManager->commit(std::vector<std::shared_ptr<const State>>{states...});
    }
    void deleteAllStates() {
        WriteGuard write(*L().chainLock);
        L().stateManager->deleteAll();
    }
    static std::shared_ptr<AccountState> account(const std::string& address, const std::string& balance,
                                                 int64_t nonce = 0) {
        return std::make_shared<AccountState>(address, Decimal::parse(balance), nonce);
    }
    static std::shared_ptr<PromoterState> promoter(const std::string& key, const std::string& wallet,
                                                   int64_t createDate, bool banned = false, bool exited = false) {
        auto p = std::make_shared<PromoterState>(key, wallet, createDate);
        p->setBanned(banned);
        p->setExited(exited);
        return p;
    }
    static std::shared_ptr<TokenState> token(const std::string& id, const std::string& issuer, int64_t cap,
                                             int64_t supply) {
        return std::make_shared<TokenState>(id, "SYM", "Name", 2, BigInt(cap), BigInt(supply), issuer);
    }
    static std::shared_ptr<TokenBalanceState> holding(const std::string& id, const std::string& holder,
                                                      int64_t balance) {
        return std::make_shared<TokenBalanceState>(id, holder, BigInt(balance));
    }

    ConsensusProperties consensus;
    std::unique_ptr<TestLedger> ledger;

private:
    std::filesystem::path dir_;
};

// Counts the lines a named logger writes, with their levels.
class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };
    std::vector<Line> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> lines_;
};

// Registers a fresh logger under the name, replacing any earlier one; returns its sink.
inline std::shared_ptr<CapturingSink> captureLogger(const std::string& name) {
    spdlog::drop(name);
    auto sink = std::make_shared<CapturingSink>();
    spdlog::register_logger(std::make_shared<spdlog::logger>(name, sink));
    return sink;
}

// The message of the first refusal of the pipeline, "accepted" when it passes. Checks the type too.
inline std::string outcome(const TransactionValidationPipeline& pipeline, const Transaction& tx,
                           std::optional<ExceptionType>* type = nullptr) {
    try {
        pipeline.invoke(tx);
    } catch (const ValidationException& e) {
        if (type) *type = e.getType();
        return e.what();
    }
    return "accepted";
}

}  // namespace velmora::test
