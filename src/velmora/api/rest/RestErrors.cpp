/*
 * Turns an exception caught elsewhere into an HTTP status and a JSON body. The stored exception is
 * thrown again so that its type selects a catch clause; each mapped clause returns at once, while
 * the last two log and fall through to a common 500 answer. The body is a plain result without the
 * envelope, which the router adds when it writes the answer.
 */
#include "velmora/api/rest/RestErrors.h"

#include <spdlog/spdlog.h>

#include "velmora/api/ConstraintViolation.h"
#include "velmora/db/StorageException.h"
#include "velmora/exception/CoreException.h"
#include "velmora/exception/ExceptionType.h"
#include "velmora/exception/NotFoundException.h"
#include "velmora/exception/SynchronizationException.h"
#include "velmora/exception/UnknownSortPropertyException.h"
#include "velmora/exception/ValidationException.h"
#include "velmora/util/Decimal.h"
#include "velmora/util/LogText.h"
#include "velmora/util/Loggers.h"

namespace velmora {

namespace {

// An empty message becomes none, so the body carries null instead of an empty string.
std::optional<std::string> messageOf(const std::exception& e) {
    std::string text = MessageException::messageOf(e);
    if (text.empty()) return std::nullopt;
    return text;
}

RestErrors::Answer badRequest(std::optional<std::string> message, std::optional<std::string> type = std::nullopt) {
    return {400, RestErrors::exceptionResponse(400, std::move(message), std::move(type))};
}

}  // namespace

Json RestErrors::exceptionResponse(int status, std::optional<std::string> message, std::optional<std::string> type) {
    return Json::object({{"status", Json::number(status)},
                         {"message", message ? Json::string(std::move(*message)) : Json::null()},
                         {"type", type ? Json::string(std::move(*type)) : Json::null()}});
}

Json RestErrors::validationErrorResponse(std::string_view message) {
    return Json::object({{"message", Json::string(std::string(message))}});
}

RestErrors::Answer RestErrors::map(const std::exception_ptr& failure, std::string_view path) {
    try {
        // Clauses are tried from top to bottom, so a new clause for a derived type must stand
        // above the clause of its base; anything derived from std::exception placed below that
        // clause would not be reached.
        std::rethrow_exception(failure);
    } catch (const RestStatusException& e) {
        return {e.status(), exceptionResponse(e.status(), messageOf(e))};
    } catch (const ConstraintViolationException& e) {
        // A rule on the whole record names no member and adds no item.
        Json items = Json::array();
        // The body here is a bare list, not the {status, message, type} object. If the record-wide
        // rule is the sole violation, the list is empty and the 400 status alone tells of the
        // refusal.
        for (const auto& violation : e.violations()) {
            if (!violation.propertyPath.empty()) items.push(validationErrorResponse(violation.message));
        }
        return {400, std::move(items)};
    } catch (const UnknownSortPropertyException&) {
        return badRequest(UNKNOWN_SORT_PROPERTY);
    } catch (const ValidationException& e) {
        std::optional<std::string> type;
        // The type is optional on the exception; without one the body has a null type.
        if (e.getType()) type = std::string(toString(*e.getType()));
        return badRequest(messageOf(e), std::move(type));
    } catch (const NotFoundException& e) {
        return {404, exceptionResponse(404, messageOf(e))};
    } catch (const CoreException& e) {
        return badRequest(messageOf(e));
    } catch (const SynchronizationException&) {
        return badRequest(SYNCHRONIZING);
    } catch (const ArithmeticException&) {
        return badRequest(AMOUNT_OUT_OF_RANGE);
    } catch (const std::invalid_argument& e) {
        return badRequest(messageOf(e));
    } catch (const StorageException& e) {
        // The node's storage, not the request, failed; the database logged it once.
        return {503, exceptionResponse(503, messageOf(e))};
    } catch (const std::exception& e) {
        // The path comes from the client and the exception text may quote input, so both are
        // sanitized before they enter the log line.
        Loggers::get("RestErrors")
            ->error("REST handler of {} failed: {}", LogText::sanitize(path), LogText::sanitize(e.what()));
    } catch (...) {
        Loggers::get("RestErrors")->error("REST handler of {} failed", LogText::sanitize(path));
    }
    // Reached from the two logging clauses; the fixed text keeps internal details out of the
    // answer.
    return {500, exceptionResponse(500, INTERNAL_ERROR)};
}

}  // namespace velmora
