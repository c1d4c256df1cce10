#pragma once

namespace velmora {

// What the declarative validation facility hands a validator beside the value. The request validators of
// this package decide on the value alone and report their constraint's own message.
class ConstraintValidatorContext {
public:
    ConstraintValidatorContext() = default;
};

}  // namespace velmora
