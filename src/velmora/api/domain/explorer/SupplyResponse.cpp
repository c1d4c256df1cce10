/*
 * Renders the supply report as JSON and a single amount as plain text.
 */
#include "velmora/api/domain/explorer/SupplyResponse.h"

#include "velmora/util/DecimalJson.h"

namespace velmora {

Json SupplyResponse::toJson() const {
    Json buckets = Json::array();
    for (const auto& bucket : nonCirculating) buckets.push(bucket.toJson());
    return Json::object({{"total", DecimalJson::number(total)},
                         {"circulating", DecimalJson::number(circulating)},
                         {"nonCirculating", std::move(buckets)}});
}

std::string SupplyResponse::plain(const Decimal& value) {
    // Zero is answered before any stripping, so a zero of whatever scale, such as 0.00, reads "0".
    if (value.isZero()) return "0";
    return value.stripTrailingZeros().toPlainString();
}

}  // namespace velmora
