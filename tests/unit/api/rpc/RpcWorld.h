#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "service/block/BlockWorld.h"
#include "support/peer/StaticPeers.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/config/ApiContext.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"

namespace velmora::test {

// An address book of a size the test sets (the node itself included).
inline VelmoraRpcService::Collaborators rpcCollaborators(LedgerContext& l, NetworkApiService& network,
                                                         const NodeProperties& nodeProperties,
                                                         const SyncStatusProvider& syncStatus,
                                                         const SupplyService& supply) {
    return ApiContext::rpcCollaborators(l, network, nodeProperties, syncStatus, supply);
}

// Calls into a method table; failures come back as the RpcException the caller would see.
struct RpcCalls {
    const VelmoraRpcService* rpc = nullptr;

    RpcResult result(const std::string& name, const std::optional<std::string>& params) const {
        std::optional<Json> p;
        if (params) p = Json::parse(*params);
        return rpc->invoke(name, p);
    }
    Json call(const std::string& name, const std::optional<std::string>& params = std::nullopt) const {
        RpcResult r = result(name, params);
        EXPECT_FALSE(r.poll) << name << " answered later";
        return r.value;
    }
    // The error of a call that must fail; an error with code 0 when it did not.
    RpcError fail(const std::string& name, const std::optional<std::string>& params = std::nullopt) const {
        try {
            result(name, params);
        } catch (const RpcException& e) {
            return e.toError();
        }
        ADD_FAILURE() << name << " " << params.value_or("") << " did not fail";
        return RpcError{};
    }
};

inline std::string member(const Json& object, const std::string& name) {
    const Json* value = object.find(name);
    return value == nullptr ? "<absent>" : value->write();
}

inline std::string keys(const Json& object) {
    std::string out;
    for (const auto& [name, value] : object.asObject()) out += (out.empty() ? "" : ",") + name;
    return out;
}

// The seeded test chain (anchors A, B, C; a funded user; node key A) with the node's full method table.
class RpcWorld : public BlockWorld, public RpcCalls {
protected:
    void SetUp() override {
        BlockWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ledger->seed();
        settings = std::make_unique<Settings>(Settings::load({}, {}));
        nodeProperties = std::make_unique<NodeProperties>(NodeProperties::fromSettings(*settings));
        supply = std::make_unique<SupplyService>(*ledger->ctx.genesisHolder, *ledger->ctx.stateManager, *settings);
        service = std::make_unique<VelmoraRpcService>(
            rpcCollaborators(ledger->ctx, peers, *nodeProperties, ledger->node.syncStatus, *supply));
        rpc = service.get();
    }
    void TearDown() override {
        service.reset();
        BlockWorld::TearDown();
    }

    // Builds a block from the pool on the tip, as its producer A, and commits it.
    std::shared_ptr<MainBlock> commitBlock() {
        auto block = ledger->ctx.blockManager->createMainBlock();
        ledger->ctx.blockManager->add(block);
        return block;
    }

    test::StaticPeers peers;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<NodeProperties> nodeProperties;
    std::unique_ptr<SupplyService> supply;
    std::unique_ptr<VelmoraRpcService> service;
};

}  // namespace velmora::test
