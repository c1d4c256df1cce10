#pragma once

#include <functional>
#include <string>

namespace velmora {

// One start-up or shutdown operation of a context, named for the logs. The runtime decides the order in
// which the steps of all contexts run.
struct LifecycleStep {
    std::string name;
    std::function<void()> run;
};

}  // namespace velmora
