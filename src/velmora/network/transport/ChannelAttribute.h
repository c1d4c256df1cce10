#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "velmora/util/Mutex.h"

namespace velmora {

// The name and value type of one per-connection slot. Keys are process-wide constants; one name always
// carries one type.
template <class T>
class AttributeKey {
public:
    explicit AttributeKey(std::string name) : name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

class AttributeSlot {
public:
    virtual ~AttributeSlot() = default;
};

// One slot: empty until set; every operation is atomic, so handlers on the connection's strand and readers
// on other threads may use it at once.
template <class T>
class Attribute final : public AttributeSlot {
public:
    std::optional<T> get() const {
        LockGuard lock(mutex_);
        return value_;
    }
    void set(T value) {
        LockGuard lock(mutex_);
        value_ = std::move(value);
    }
    void remove() {
        LockGuard lock(mutex_);
        value_.reset();
    }
    std::optional<T> getAndSet(T value) {
        LockGuard lock(mutex_);
        std::optional<T> old = std::move(value_);
        value_ = std::move(value);
        return old;
    }
    std::optional<T> getAndRemove() {
        LockGuard lock(mutex_);
        std::optional<T> old = std::move(value_);
        value_.reset();
        return old;
    }
    // True when the slot was empty and now holds the value.
    bool setIfAbsent(T value) {
        LockGuard lock(mutex_);
        if (value_) return false;
        value_ = std::move(value);
        return true;
    }
    // Replaces the value by fn(current) in one step and returns the new value.
    template <class F>
    T update(F&& fn) {
        LockGuard lock(mutex_);
        value_ = fn(const_cast<const std::optional<T>&>(value_));
        return *value_;
    }

private:
    mutable Mutex mutex_;
    std::optional<T> value_ GUARDED_BY(mutex_);
};

// The named slots of one connection. A slot is made at its first use and lives as long as the connection.
class ChannelAttributes {
public:
    ChannelAttributes() = default;
    ChannelAttributes(const ChannelAttributes&) = delete;
    ChannelAttributes& operator=(const ChannelAttributes&) = delete;

    // std::logic_error when the name is already in use with another type.
    template <class T>
    Attribute<T>& attr(const AttributeKey<T>& key) {
        LockGuard lock(mutex_);
        auto it = slots_.find(key.name());
        if (it == slots_.end()) {
            it = slots_.emplace(key.name(), Entry{typeid(T), std::make_unique<Attribute<T>>()}).first;
        } else if (it->second.type != std::type_index(typeid(T))) {
            throw std::logic_error("Attribute \"" + key.name() + "\" is used with two types");
        }
        return static_cast<Attribute<T>&>(*it->second.slot);
    }

    bool hasSlot(std::string_view name) const {
        LockGuard lock(mutex_);
        return slots_.find(std::string(name)) != slots_.end();
    }

private:
    struct Entry {
        std::type_index type;
        std::unique_ptr<AttributeSlot> slot;
    };
    mutable Mutex mutex_;
    std::unordered_map<std::string, Entry> slots_ GUARDED_BY(mutex_);
};

}  // namespace velmora
