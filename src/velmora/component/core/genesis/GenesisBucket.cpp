/*
 * Turns an address and its amount into a specification entry or a readable text, both using the
 * same plain decimal form of the amount.
 */
#include "velmora/component/core/genesis/GenesisBucket.h"

#include <utility>

namespace velmora {

GenesisBucket::GenesisBucket(std::string address, Decimal balance)
    : address_(std::move(address)), balance_(std::move(balance)) {}

GenesisAllocation GenesisBucket::toSpec() const { return GenesisAllocation(address_, balance_.toPlainString()); }

std::string GenesisBucket::toString() const {
    return "GenesisBucket[address=" + address_ + ", balance=" + balance_.toPlainString() + "]";
}

}  // namespace velmora
