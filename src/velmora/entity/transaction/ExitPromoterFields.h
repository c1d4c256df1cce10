#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/util/ByteUtils.h"
#include "velmora/util/Bytes.h"

namespace velmora {

// Payload: the promoter key. Shared by the confirmed kind and its pending twin, which hash alike.
template <class Base>
class ExitPromoterFields : public Base {
public:
    const std::string& getPromoterKey() const { return promoterKey_; }
    void setPromoterKey(std::string v) { promoterKey_ = std::move(v); }

    void appendPayload(Bytes& out) const override { writePayload(out, promoterKey_); }
    static void writePayload(Bytes& out, std::string_view promoterKey) { ByteUtils::appendUtf8(out, promoterKey); }

protected:
    ExitPromoterFields() = default;
    template <class... BaseArgs>
    explicit ExitPromoterFields(std::string promoterKey, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...), promoterKey_(std::move(promoterKey)) {}

private:
    std::string promoterKey_;
};

}  // namespace velmora
