// Feeds arbitrary bytes to the reader of the staged catch-up rows.
//
// Checked beyond "no crash, no leak, no sanitizer report":
// - only SerializationException (InvalidClassException included) comes out of the reader;
// - whatever it accepts writes again without error, and writing is stable: the record read back from that form
//   writes the same bytes (the first pass may differ, as the reader takes forms the writer never makes);
// - the written form cut short by one byte is refused;
// - a block goes through a staging row (hex text) and back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzCheck.h"
#include "velmora/entity/AppEntity.h"
#include "velmora/entity/TempBlock.h"
#include "velmora/entity/block/Block.h"
#include "velmora/util/SerializationUtils.h"

namespace {

using namespace velmora;
using velmora::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<AppEntity> value;
    try {
        value = SerializationUtils::deserialize(ByteSpan(data, size));
    } catch (const SerializationException&) {
        return 0;
    }
    check(value != nullptr, "the reader returned no record without refusing");
    const Bytes first = SerializationUtils::serialize(*value);
    const Bytes second = SerializationUtils::serialize(*SerializationUtils::deserialize(first));
    check(first == second, "writing a record read back from its own form gives other bytes");
    // The reader takes a form only when it ends exactly at its last value, so a cut one is always refused.
    try {
        SerializationUtils::deserialize(ByteSpan(first).first(first.size() - 1));
        check(false, "a form cut short by one byte was read");
    } catch (const SerializationException&) {
    }

    if (const auto block = std::dynamic_pointer_cast<Block>(value)) {
        const std::shared_ptr<Block> staged = TempBlock::fromBlock(*block).toBlock();
        check(SerializationUtils::serialize(*staged) == first, "a staging row gives the block back");
    }
    return 0;
}
