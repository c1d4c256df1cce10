/*
 * Entities are equal when they share exact dynamic type and non-zero id; the hash uses the type
 * alone, so equal entities hash alike.
 */
#include "velmora/entity/AppEntity.h"

#include <typeinfo>

namespace velmora {

bool AppEntity::equals(const AppEntity* other) const {
    if (other == this) return true;
    if (other == nullptr) return false;
    if (typeid(*other) != typeid(*this)) return false;
    // Two distinct objects with id 0 are never equal.
    if (id_ == 0) return false;
    return id_ == other->id_;
}

std::size_t AppEntity::hashCode() const { return typeid(*this).hash_code(); }

}  // namespace velmora
