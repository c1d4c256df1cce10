#pragma once

#include <exception>
#include <string_view>

#include "velmora/network/transport/Pipeline.h"

namespace spdlog {
class logger;
}

namespace velmora {

// The error policy at the end of the pipeline, for every error raised from the frame decoder on: the
// synchronisation guard's refusal is ignored; pending-pool refusals, intake refusals that rest on this node's own
// state and database lock conflicts are noted at DEBUG; anything else is logged at ERROR and closes the
// connection. The error goes no further.
//
// The consensus vote and certificate handlers that end the node's pipelines carry the policy themselves through
// `apply`, with their own loggers; this handler stands last only in a pipeline without them.
class ErrorPolicyHandler final : public ChannelHandler {
public:
    enum class Outcome { IGNORED, NOTED, CLOSED };

    static Outcome apply(HandlerContext& ctx, const std::exception_ptr& error, spdlog::logger& logger);
    // What the policy does with the error, without doing it.
    static Outcome classify(const std::exception_ptr& error) noexcept;
    // A lock wait that timed out, a deadlock victim or a failed serialisation, as the database reports it.
    static bool isLockFailure(std::string_view message) noexcept;

    void errorCaught(HandlerContext& ctx, std::exception_ptr error) override;
};

}  // namespace velmora
