// The world of the WebSocket push benchmarks: a SQLite ledger seeded with one producer (its clock pinned, one
// slot every 15 s), the JSON-RPC service over it and the "/rpc/ws" endpoint on a loopback port. Both ends of every
// connection are in the benchmark's process, so the descriptor limit is raised to its maximum.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <string>

#include "service/block/Ledger.h"
#include "support/ledger/ScratchDatabase.h"
#include "support/peer/StaticPeers.h"
#include "velmora/api/ApiRateLimitFilter.h"
#include "velmora/api/rpc/RpcDispatcher.h"
#include "velmora/api/rpc/RpcWebSocketHandler.h"
#include "velmora/api/rpc/VelmoraRpcService.h"
#include "velmora/api/server/HttpServer.h"
#include "velmora/component/core/genesis/GenesisHolder.h"
#include "velmora/component/seed/EntropySource.h"
#include "velmora/config/ApiContext.h"
#include "velmora/event/BlockCommittedEvent.h"
#include "velmora/property/NodeProperties.h"
#include "velmora/property/Settings.h"
#include "velmora/service/SupplyService.h"
#include "velmora/service/block/BlockManager.h"
#include "velmora/service/network/NetworkApiService.h"
#include "velmora/service/state/StateManager.h"
#include "velmora/util/Clock.h"

namespace velmora::bench {

struct RpcWsWorld {
    std::unique_ptr<test::ScratchDatabase> scratch;
    ConsensusProperties consensus;
    std::unique_ptr<test::Ledger> ledger;
    Settings settings = Settings::load({}, {});
    NodeProperties nodeProperties = NodeProperties::fromSettings(settings);
    test::StaticPeers peers;
    std::unique_ptr<SupplyService> supply;
    std::unique_ptr<VelmoraRpcService> rpc;
    ApiRateLimitProperties limits;
    std::unique_ptr<ApiRateLimitFilter> filter;
    std::unique_ptr<RpcDispatcher> dispatcher;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<RpcWebSocketHandler> handler;
    std::shared_ptr<MainBlock> block;  // the last committed
    int64_t nextHeight = 1000;
    int nonce = 0;

    explicit RpcWsWorld(const std::string& name) : scratch(test::ScratchDatabase::open(Dialect::SQLITE, name)) {
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        consensus.setEpochHeight(1000);
        consensus.setTimeSlotDuration(12000);
        consensus.setTimeSlotInterval(3000);
        ledger = std::make_unique<test::Ledger>(scratch->db(), consensus, test::keyA(), scratch->dir() / "node");
        ledger->seed({&test::keyA()});
        ledger->ctx.clock->setFixed(test::GENESIS_TS);
        supply = std::make_unique<SupplyService>(*ledger->ctx.genesisHolder, *ledger->ctx.stateManager, settings);
        rpc = std::make_unique<VelmoraRpcService>(
            ApiContext::rpcCollaborators(ledger->ctx, peers, nodeProperties, ledger->node.syncStatus, *supply));
    }
    ~RpcWsWorld() {
        if (handler) handler->shutdown();
        if (server) server->stop();
    }
    RpcWsWorld(const RpcWsWorld&) = delete;
    RpcWsWorld& operator=(const RpcWsWorld&) = delete;

    // A block of `transfers` transfers, built from the pool and committed one slot after the last.
    std::shared_ptr<MainBlock> commitFullBlock(int transfers) {
        for (int i = 0; i < transfers; ++i) ledger->pendTransfer(test::userKey(), nonce++, "0.5");
        ledger->ctx.clock->advance(15000);
        block = ledger->ctx.blockManager->createMainBlock();
        ledger->ctx.blockManager->add(block);
        return block;
    }

    // Serves "/rpc/ws" under `limits` as they are now; `adjust` may change the route first.
    void startEndpoint(const std::function<void(HttpServer::WebSocketRoute&)>& adjust = {}) {
        filter = std::make_unique<ApiRateLimitFilter>(limits, *ledger->ctx.clock);
        dispatcher = std::make_unique<RpcDispatcher>(*rpc, limits);
        HttpServer::Options options;
        options.host = "127.0.0.1";
        server = std::make_unique<HttpServer>(options);
        handler = std::make_unique<RpcWebSocketHandler>(RpcWebSocketHandler::Collaborators{
            *dispatcher, *rpc, *ledger->ctx.blockManager, *filter, limits,
            [this](int64_t delay, std::function<void()> next) { server->after(delay, std::move(next)); },
            EntropySource::secure()});
        HttpServer::WebSocketRoute route = handler->route();
        if (adjust) adjust(route);
        server->addWebSocket(std::move(route));
        server->start();
    }

    // The last block announced again at a new height, so that every subscription takes it.
    BlockCommittedEvent nextEvent() {
        auto copy = std::make_shared<MainBlock>(*block);
        copy->setHeight(nextHeight++);
        return BlockCommittedEvent{copy};
    }
};

}  // namespace velmora::bench
