#pragma once

namespace velmora {

class RestRouter;
class SupplyService;

// "/api/v1/supply": the supply report in the envelope, and its total and circulating figures as one bare
// plain-text number each for aggregators.
class SupplyEndpoints {
public:
    SupplyEndpoints() = delete;

    static void addTo(RestRouter& router, const SupplyService& supplyService);
};

}  // namespace velmora
