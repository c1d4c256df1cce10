/*
 * Reads and writes one receipt line as five texts in a fixed order; both methods have to change
 * together, or the fields after the difference are misread.
 */
#include "velmora/entity/ReceiptResult.h"

#include <utility>

#include "velmora/ext/ByteBuffer.h"
#include "velmora/ext/ByteBufferExt.h"

namespace velmora {

ReceiptResult::ReceiptResult(std::string from, std::string to, Decimal amount, std::optional<std::string> data,
                             std::optional<std::string> error)
    : from_(std::move(from)),
      to_(std::move(to)),
      amount_(std::move(amount)),
      data_(std::move(data)),
      error_(std::move(error)) {}

// Fields are assigned one by one, so an exception part-way leaves the earlier ones replaced;
// Receipt::getResults drops such a line.
void ReceiptResult::read(ByteBuffer& buf) {
    from_ = ByteBufferExt::readString(buf);
    to_ = ByteBufferExt::readString(buf);
    amount_ = Decimal::parse(ByteBufferExt::readString(buf));
    data_ = ByteBufferExt::readNullableString(buf);
    error_ = ByteBufferExt::readNullableString(buf);
}

void ReceiptResult::write(ByteBuffer& buf) const {
    ByteBufferExt::writeString(buf, from_);
    ByteBufferExt::writeString(buf, to_);
    // Rounds only the written text, not amount_: 1.123456785 is written as 1.12345679 and 2 as
    // 2.00000000.
    ByteBufferExt::writeString(buf, amount_.setScale(8, RoundingMode::HALF_UP).toPlainString());
    ByteBufferExt::writeNullableString(buf, data_);
    ByteBufferExt::writeNullableString(buf, error_);
}

}  // namespace velmora
