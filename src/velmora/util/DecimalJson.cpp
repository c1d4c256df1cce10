/*
 * Builds JSON numbers from the values' own text, with no step through a floating-point type here;
 * the optional overloads delegate to the plain ones.
 */
#include "velmora/util/DecimalJson.h"

namespace velmora {

Json DecimalJson::number(const Decimal& value) { return Json::number(value.toString()); }

Json DecimalJson::number(const BigInt& value) { return Json::number(value.str()); }

Json DecimalJson::numberOrNull(const std::optional<Decimal>& value) { return value ? number(*value) : Json::null(); }

Json DecimalJson::numberOrNull(const std::optional<BigInt>& value) { return value ? number(*value) : Json::null(); }

}  // namespace velmora
