/*
 * Copies a receipt result into values of its own and writes them as one JSON object, with no need
 * for the entity afterwards.
 */
#include "velmora/api/view/ReceiptResultResponse.h"

#include <utility>

#include "velmora/entity/ReceiptResult.h"
#include "velmora/util/DecimalJson.h"

namespace velmora {

namespace {

// An empty but present text is written as an empty string, so a reader can tell it from an absent
// one.
Json textOrNull(const std::optional<std::string>& text) { return text ? Json::string(*text) : Json::null(); }

}  // namespace

ReceiptResultResponse::ReceiptResultResponse(std::string from, std::string to, Decimal amount,
                                             std::optional<std::string> data, std::optional<std::string> error)
    : from_(std::move(from)),
      to_(std::move(to)),
      amount_(std::move(amount)),
      data_(std::move(data)),
      error_(std::move(error)) {}

ReceiptResultResponse::ReceiptResultResponse(const ReceiptResult& result)
    : ReceiptResultResponse(result.getFrom(), result.getTo(), result.getAmount(), result.getData(), result.getError()) {
}

// Both optional texts keep their keys even when absent, so the object has the same five keys for
// each result.
Json ReceiptResultResponse::toJson() const {
    return Json::object({{"from", Json::string(from_)},
                         {"to", Json::string(to_)},
                         {"amount", DecimalJson::number(amount_)},
                         {"data", textOrNull(data_)},
                         {"error", textOrNull(error_)}});
}

}  // namespace velmora
