/*
 * Writes one labelled address and its balance as a JSON object, with the balance as a number, not
 * a string.
 */
#include "velmora/api/domain/explorer/SupplyBucket.h"

#include "velmora/util/DecimalJson.h"

namespace velmora {

Json SupplyBucket::toJson() const {
    return Json::object({{"label", Json::string(label)},
                         {"address", Json::string(address)},
                         {"balance", DecimalJson::number(balance)}});
}

}  // namespace velmora
