#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/db/Database.h"
#include "velmora/repo/StateRepo.h"
#include "velmora/service/state/AccountStateService.h"
#include "velmora/service/state/PromoterStateService.h"
#include "velmora/service/state/TokenBalanceStateService.h"
#include "velmora/service/state/TokenStateService.h"

namespace velmora {

class VelmoraLock;

// The world-state facade: reads and changes go through the state services; the commit alone makes the
// changes of an executed block durable.
class StateManager {
public:
    using StatePtr = std::shared_ptr<const State>;

    StateManager(Database& db, AccountStateService& accounts, PromoterStateService& promoters,
                 TokenStateService& tokens, TokenBalanceStateService& tokenBalances, VelmoraLock& chainLock);

    // The lock over the state this facade changes.
    VelmoraLock& chainLock() const noexcept { return chainLock_; }

    Decimal walletBalanceByAddress(const std::string& address) const;
    int64_t nonceByAddress(const std::string& address) const;
    // nonceByAddress for many addresses (keyed as given) in one read.
    std::unordered_map<std::string, int64_t> noncesByAddress(const std::vector<std::string>& addresses) const;
    // Reads the committed accounts of these addresses and the promoters of these keys ahead, one statement per
    // kind, so that an execution's reads of them need none (StatePool::readAhead says for how long).
    void readAhead(const std::vector<std::string>& accountAddresses, const std::vector<std::string>& promoterKeys);
    void applyNonce(const std::string& address, int64_t nonce);
    void updateWalletBalanceByAddress(const std::string& address, const Decimal& amount);

    std::vector<PromoterStateService::Ptr> activePromoters() const;
    std::vector<PromoterStateService::Ptr> electionCandidates() const;
    Page<PromoterStateService::Ptr> allPromoters(const AppPageRequest& pageRequest) const;
    Page<PromoterStateService::Ptr> findPromoters(const AppPageRequest& pageRequest) const;
    PromoterStateService::Ptr findPromoter(const std::string& key) const;
    bool isExistsPromoterByPublicKey(const std::string& key) const;
    bool isValidatorWallet(const std::string& walletAddress) const;
    void addPromoter(const std::string& key, const std::string& walletAddress, int64_t createDate);
    void exitPromoter(const std::string& key);
    std::optional<bool> recordEquivocation(const std::string& key, int64_t slot, int32_t stageId, int32_t banThreshold);

    std::vector<std::shared_ptr<const AccountState>> allAccountStates() const;
    std::vector<PromoterStateService::Ptr> allPromoterStates() const;
    // Every stored token state, then every stored token balance.
    std::vector<StatePtr> allTokenStates() const;

    // The stored state of any kind at exactly this address; NotFoundException "State with address ... not found".
    StatePtr getByAddress(const std::string& address) const;
    // The carried hash equals the hash of the state's preimage.
    static bool verify(const State& state);

    // Replaces the stored row of every given address with a new row, inserted in ascending address order
    // (row ids break ties in the producer election, so the order is consensus data). Under the write side
    // of the chain lock, inside the caller's read-write transaction or one of its own. The given records
    // are not changed. std::invalid_argument for two states of one address or a null entry.
    void commit(const std::vector<StatePtr>& states);
    void commit(const std::vector<std::shared_ptr<State>>& states);
    // Stores one state as it is: id 0 inserts a new row (the id is set on the state), else overwrites its row.
    void commit(State& state);
    void deleteAll();

    AccountStateService& accounts() noexcept { return accounts_; }
    PromoterStateService& promoters() noexcept { return promoters_; }
    TokenStateService& tokens() noexcept { return tokens_; }
    TokenBalanceStateService& tokenBalances() noexcept { return tokenBalances_; }

private:
    Database& db_;
    AccountStateService& accounts_;
    PromoterStateService& promoters_;
    TokenStateService& tokens_;
    TokenBalanceStateService& tokenBalances_;
    StateRepo stateRepo_;
    VelmoraLock& chainLock_;
};

}  // namespace velmora
