/*
 * Gives block tests a fresh ledger with epochs of 3 main blocks, slots 15000 ms apart (12000 +
 * 3000) and a clock fixed one slot after the genesis time. SetUp leaves the ledger unseeded, so a
 * derived fixture or the test itself fills it after calling the base.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "service/block/Ledger.h"
#include "support/DbFixture.h"
#include "velmora/util/Clock.h"

namespace velmora::test {

// A migrated ledger per test on both dialects, the node key being A.
class BlockWorld : public DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        migrate();
        consensus.setEpochHeight(3);
        consensus.setTimeSlotDuration(12000);
        consensus.setTimeSlotInterval(3000);
        dir = std::filesystem::temp_directory_path() /
              ("velmora-blocks-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        ledger = std::make_unique<Ledger>(db(), consensus, keyA(), dir);
        clock().setFixed(GENESIS_TS + 15000);
    }
    void TearDown() override {
        // The ledger goes first, while its directory and database still exist. After an early
        // return from SetUp the pointer is null and the path empty.
        ledger.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        DbFixture::TearDown();
    }
    Clock& clock() { return *ledger->ctx.clock; }
    static std::atomic<int>& counter() {
        static std::atomic<int> c{0};
        return c;
    }

    ConsensusProperties consensus;
    std::filesystem::path dir;
    std::unique_ptr<Ledger> ledger;
};

}  // namespace velmora::test
