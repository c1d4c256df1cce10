#pragma once

#include <string_view>

#include "velmora/api/TxRequestValidator.h"
#include "velmora/api/rest/RestErrors.h"
#include "velmora/api/rest/RestRouter.h"
#include "velmora/util/Json.h"

namespace velmora {

// Reads the JSON body of a REST call into a request record: a body whose media type is not JSON is refused
// 415, one that is not JSON or not of the record's shape 400 "Malformed JSON request".
class RestBody {
public:
    RestBody() = delete;

    static constexpr const char* UNSUPPORTED_MEDIA_TYPE = "Content type must be application/json";

    // "application/json" or a "+json" type, parameters and letter case aside.
    static bool isJson(std::optional<std::string_view> contentType);
    static Json parse(const RestCall& call);

    template <class Request>
    static Request read(const RestCall& call) {
        const Json json = parse(call);
        try {
            return Request::fromJson(json);
        } catch (const JsonException&) {
            throw RestStatusException(400, RestErrors::MALFORMED_JSON);
        }
    }

    // Read and validated: ConstraintViolationException with every broken constraint.
    template <class Request>
    static Request readValid(const RestCall& call) {
        Request request = read<Request>(call);
        TxRequestValidator::requireValid(request);
        return request;
    }
};

}  // namespace velmora
