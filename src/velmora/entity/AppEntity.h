#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Base of every stored record: the row id (0 until first saved) and the identity rule. Two records are
// equal when they are of the same runtime class and share a non-zero id; an unsaved record equals only
// itself. The hash code depends on the runtime class alone, so it survives the first save.
class AppEntity {
public:
    virtual ~AppEntity() = default;

    int64_t getId() const { return id_; }
    void setId(int64_t id) { id_ = id; }

    bool equals(const AppEntity* other) const;
    bool equals(const AppEntity& other) const { return equals(&other); }
    std::size_t hashCode() const;

protected:
    AppEntity() = default;
    explicit AppEntity(int64_t id) : id_(id) {}
    AppEntity(const AppEntity&) = default;
    AppEntity(AppEntity&&) = default;
    AppEntity& operator=(const AppEntity&) = default;
    AppEntity& operator=(AppEntity&&) = default;

private:
    int64_t id_ = 0;
};

}  // namespace velmora
