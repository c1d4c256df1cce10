#pragma once

#include <cstdint>

#include "velmora/util/Decimal.h"

namespace velmora {

// The built-in genesis defaults: the amounts, the three built-in anchors, the creation time and the signer of
// the default genesis. The first-start seeding (DatabaseDataInit) carries them under its own name.
class GenesisDefaults {
public:
    // Every amount carries 8 fractional digits.
    static const Decimal& getTREASURY_BASE_BALANCE();    // 77,500,000
    static const Decimal& getFOUNDER_ALLOCATION();       // 7,500,000
    static const Decimal& getDISTRIBUTION_ALLOCATION();  // 12,000,000
    static const Decimal& getANCHOR_ACCOUNT_BALANCE();   // 1,000,000
    static const Decimal& getFIRST_ACCOUNT_BALANCE();
    static const Decimal& getSECOND_ACCOUNT_BALANCE();
    static const Decimal& getTHIRD_ACCOUNT_BALANCE();

    static constexpr int64_t CREATE_DATE = 1751468842559;  // 2025-07-02 15:07:22.559 UTC
    static constexpr int64_t GENESIS_EPOCH_INDEX = 1;
    static constexpr const char* MAIN_ACCOUNT_ADDRESS = "0x0000000000000000000000000000000000000000";
    // The key that signs the built-in default genesis: every node minting without
    // velmora.genesis.signer-secret arrives at the same genesis hash. Never logged.
    static constexpr const char* GENESIS_SIGNER_SECRET =
        "7e9c3b5d8a6f0e2c4b7d9a1f3c5e8b0d6a2f4c7e9b1d3a5f8c0e2b4d6f9a7c3e";

    static constexpr const char* FIRST_PROMOTER_MASTER_PUBLIC =
        "02406195b3b3eadde2d9f6cdb2ec288498b321c5b981b8aa4463a0d7ae79b69f02";
    static constexpr const char* FIRST_PROMOTER_WALLET_ADDRESS = "0x598b1301acef3baba6ce25e38dd17b723f7b98b1";
    static constexpr const char* SECOND_PROMOTER_MASTER_PUBLIC =
        "021090166c3efdf13637036efe1957a33c1c0c8294a735851e215813235e094108";
    static constexpr const char* SECOND_PROMOTER_WALLET_ADDRESS = "0x75ff2df75d189ffc715685a48f8b566d117b95cb";
    static constexpr const char* THIRD_PROMOTER_MASTER_PUBLIC =
        "02ca512ee8960951107ab2007a6b00ae349930573330975035fdb53f0853e9bf14";
    static constexpr const char* THIRD_PROMOTER_WALLET_ADDRESS = "0xa2fa2aa60e988596e8e7ee1741da1ac9bb248df5";

protected:
    GenesisDefaults() = default;
};

}  // namespace velmora
