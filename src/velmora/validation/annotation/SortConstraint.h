#pragma once

#include <string>
#include <vector>

namespace velmora {

class SortValidator;

// Constraint on a page request as a whole: every sort name is well formed. Which names a record accepts is
// decided afterwards by that record's allow-list of columns.
struct SortConstraint {
    using Validator = SortValidator;
    std::string message = "Collection is not contains value";
    std::vector<std::string> groups;
    std::vector<std::string> payload;
};

}  // namespace velmora
