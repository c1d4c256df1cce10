#pragma once

#include <cstddef>
#include <string>

#include "velmora/model/message/Message.h"

namespace velmora {

// The base of the state messages: address and hash, then the kind's own fields.
// Equality needs the exact same kind, equal address and hash, and equal kind fields.
class StateMessage : public Message {
public:
    ~StateMessage() override = default;

    void read(ByteBuffer& buf) final;
    void write(ByteBuffer& buf) const final;

    const std::string& getAddress() const noexcept { return address_; }
    void setAddress(std::string address) { address_ = std::move(address); }
    const std::string& getHash() const noexcept { return hash_; }
    void setHash(std::string hash) { hash_ = std::move(hash); }

    bool equals(const StateMessage& other) const;
    std::size_t hash() const;
    friend bool operator==(const StateMessage& a, const StateMessage& b) { return a.equals(b); }

protected:
    StateMessage() = default;
    StateMessage(std::string address, std::string hash);
    StateMessage(const StateMessage&) = default;
    StateMessage(StateMessage&&) = default;
    StateMessage& operator=(const StateMessage&) = default;
    StateMessage& operator=(StateMessage&&) = default;

    virtual void readFields(ByteBuffer& buf) = 0;
    virtual void writeFields(ByteBuffer& buf) const = 0;
    // `other` is of this object's exact kind.
    virtual bool fieldsEqual(const StateMessage& other) const = 0;
    // The kind's contribution to hash(), which starts from address and hash.
    virtual std::size_t fieldsHash() const = 0;

private:
    std::string address_;
    std::string hash_;
};

}  // namespace velmora
