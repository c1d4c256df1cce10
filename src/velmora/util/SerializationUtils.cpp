/*
 * Turns one ledger record, with the records it reaches, into a self-describing byte form and back.
 * serialize drives a Writer, whose record method picks a layout by the value's dynamic type;
 * deserialize drives a Reader, whose record method picks it by the type name in the stream, after
 * isAllowed has passed that name. Both sides build a table of type names in order of first use, so
 * later values carry an index into it. Fields have no names in the stream, so their order and
 * widths must change in both record methods together. Malformed input ends in an exception, not a
 * partial record.
 */
#include "velmora/util/SerializationUtils.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <typeinfo>
#include <vector>

#include "velmora/entity/Receipt.h"
#include "velmora/entity/block/GenesisBlock.h"
#include "velmora/entity/block/MainBlock.h"
#include "velmora/entity/state/AccountState.h"
#include "velmora/entity/state/PromoterState.h"
#include "velmora/entity/state/TokenBalanceState.h"
#include "velmora/entity/state/TokenState.h"
#include "velmora/entity/transaction/confirmed/ExitPromoterTx.h"
#include "velmora/entity/transaction/confirmed/PromoterTx.h"
#include "velmora/entity/transaction/confirmed/RewardTx.h"
#include "velmora/entity/transaction/confirmed/SlashingTx.h"
#include "velmora/entity/transaction/confirmed/TokenTx.h"
#include "velmora/entity/transaction/confirmed/TransferTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedExitPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedPromoterTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedSlashingTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTokenTx.h"
#include "velmora/entity/transaction/unconfirmed/UnconfirmedTransferTx.h"
#include "velmora/util/BigInt.h"
#include "velmora/util/Decimal.h"

namespace velmora {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'V', 'S', 'E', 'R'};
// The reader accepts this value alone. Field order and widths are not described in the stream, so
// a changed layout under the same number would be misread or fail at some later field.
constexpr uint8_t kFormatVersion = 1;
constexpr const char* kRefused = "refused by deserialization allowlist";

// Value markers.
constexpr uint8_t kNull = 0;
constexpr uint8_t kNewTag = 1;  // u16 name length, name, u8 supertype count, supertype names; then the value
constexpr uint8_t kTagRef = 2;  // u16 index of a tag seen before; then the value
constexpr uint8_t kProxy = 3;   // u8 count, interface names: never admitted

// The platform types admitted besides our own, by their names in the stream.
constexpr std::array<std::string_view, 26> kPlatformTypes = {"number",
                                                             "int64",
                                                             "int32",
                                                             "int16",
                                                             "int8",
                                                             "bool",
                                                             "char16",
                                                             "float64",
                                                             "float32",
                                                             "string",
                                                             "enum",
                                                             "decimal",
                                                             "bigint",
                                                             "array_list",
                                                             "linked_list",
                                                             "array_view_list",
                                                             "empty_list",
                                                             "singleton_list",
                                                             "unmodifiable_list",
                                                             "unmodifiable_random_access_list",
                                                             "unmodifiable_collection",
                                                             "hash_map",
                                                             "linked_hash_map",
                                                             "hash_set",
                                                             "linked_hash_set",
                                                             "default_empty_list"};

// The reader treats these names alike: a u32 count, then the entries. Writer::list itself emits
// array_list for whatever it writes.
bool isListTag(std::string_view t) {
    return t == "array_list" || t == "linked_list" || t == "array_view_list" || t == "empty_list" ||
           t == "singleton_list" || t == "unmodifiable_list" || t == "unmodifiable_random_access_list" ||
           t == "unmodifiable_collection" || t == "default_empty_list";
}

// Our record types with their supertypes, as the stream names them.
struct RecordType {
    const char* name;
    std::vector<const char*> supers;
};
// Supertype names go out with the first use of a record type. The reader passes them through the
// allowlist and then drops them, so they play no part in choosing the class to build.
const char* const kEntity = "velmora::AppEntity";
const char* const kBlock = "velmora::Block";
const char* const kTx = "velmora::Transaction";
const char* const kUTx = "velmora::UnconfirmedTransaction";
const char* const kState = "velmora::State";

// ---------------------------------------------------------------------------------------------- writing

class Writer {
public:
    Writer() {
        out_.reserve(512);
        out_.insert(out_.end(), kMagic.begin(), kMagic.end());
        out_.push_back(kFormatVersion);
    }

    Bytes take() {
        // The size limit is tested once, after the whole form has been built. The buffer is moved
        // out below, so the writer is spent after this call.
        if (out_.size() > SerializationUtils::kMaxBytes) throw SerializationException("serialised form exceeds 32 MiB");
        return std::move(out_);
    }

    void u8(uint8_t v) { out_.push_back(v); }
    // Integers go out high byte first whatever the host's byte order: 0x0102 becomes 01 02.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<uint8_t>(v >> s));
    }
    void i64(int64_t v) {
        // Shifting the unsigned copy keeps the bit pattern: -1 goes out as eight FF bytes, and
        // Reader::i64 casts them back.
        auto u = static_cast<uint64_t>(v);
        for (int s = 56; s >= 0; s -= 8) u8(static_cast<uint8_t>(u >> s));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }

    void rawText(std::string_view s) {
        // The limit counts bytes, not characters, and keeps the length within the u32 cast below.
        // No terminator is written, so text may contain zero bytes.
        if (s.size() > SerializationUtils::kMaxString) throw SerializationException("text longer than 1 MiB");
        u32(static_cast<uint32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }

    // Starts a non-null value of the named type.
    void tag(const char* name, const std::vector<const char*>& supers = {}) {
        // A name's position in the table is its index. In a MainBlock the record name takes index
        // 0 and "string" index 1, so the first text of two bytes costs 16 bytes (marker, u16 6,
        // "string", supertype count 0, u32 2, text) and the next such text costs 9 (marker, u16 1,
        // u32 2, text).
        for (std::size_t i = 0; i < tags_.size(); ++i) {
            if (tags_[i] == name) {
                u8(kTagRef);
                u16(static_cast<uint16_t>(i));
                return;
            }
        }
        // Indexes travel as u16. Refusing a new name at 65535 entries keeps the highest index at
        // 65534; names already in the table can still be used.
        if (tags_.size() >= 0xFFFF) throw SerializationException("too many types");
        tags_.emplace_back(name);
        u8(kNewTag);
        shortName(name);
        u8(static_cast<uint8_t>(supers.size()));
        for (const char* s : supers) shortName(s);
    }
    void null() { u8(kNull); }

    void string(const std::string& s) {
        tag("string");
        rawText(s);
    }
    // Null and empty text stay distinct: null is a lone kNull byte, while empty text is a string
    // tag followed by length 0.
    void optString(const std::optional<std::string>& s) {
        if (s)
            string(*s);
        else
            null();
    }
    void bigint(const BigInt& v) {
        tag("bigint");
        u8(v < 0 ? 1 : 0);
        std::vector<uint8_t> mag;
        if (!v.isZero()) v.appendMagnitude(mag);
        if (mag.size() > SerializationUtils::kMaxString) throw SerializationException("number too large");
        u32(static_cast<uint32_t>(mag.size()));
        out_.insert(out_.end(), mag.begin(), mag.end());
    }
    void optBigint(const std::optional<BigInt>& v) {
        if (v)
            bigint(*v);
        else
            null();
    }
    void decimal(const Decimal& d) {
        tag("decimal");
        // The scale goes first as a bare i32, then the unscaled number as a bigint with its own
        // tag. A value held as 1250 with scale 2 thus comes back as 12.50, not reduced to 12.5.
        i32(d.scale());
        bigint(d.unscaledValue());
    }
    void optInt64(const std::optional<int64_t>& v) {
        if (v) {
            tag("int64");
            i64(*v);
        } else
            null();
    }

    template <class T, class F>
    void list(const std::vector<T>& items, F&& each) {
        // The callback must write one complete value per item, because the stream holds just the
        // count and no byte length to skip by. An empty list is the tag and a zero count.
        if (items.size() > SerializationUtils::kMaxList) throw SerializationException("list longer than 65536 entries");
        tag("array_list");
        u32(static_cast<uint32_t>(items.size()));
        for (const auto& item : items) each(item);
    }

    void record(const AppEntity* value);

private:
    void shortName(const char* name) {
        // Names come from literals in this file, far below the u16 limit, so the length is cast
        // without the test that rawText makes.
        const auto n = std::strlen(name);
        u16(static_cast<uint16_t>(n));
        out_.insert(out_.end(), name, name + n);
    }
    // The common part of both block kinds. Reader::blockFields must read the same seven fields in
    // the same order; the three integers have no tags, so swapping two of them would raise no
    // error.
    void blockFields(const Block& b) {
        i64(b.getId());
        i64(b.getTimestamp());
        i64(b.getHeight());
        string(b.getPreviousHash());
        string(b.getHash());
        string(b.getSignature());
        string(b.getPublicKey());
    }
    // Writes the eight fields that utxHead also writes, then the block link. The link is a
    // complete nested record, or a kNull byte when there is no block, and precedes the fields of
    // the particular kind.
    void txHead(const Transaction& t) {
        i64(t.getId());
        i64(t.getTimestamp());
        decimal(t.getFee());
        string(t.getSenderAddress());
        string(t.getHash());
        string(t.getSignature());
        string(t.getPublicKey());
        i64(t.getNonce());
        // This pulls in the whole block with its lists. Records are not tracked by identity, so a
        // block reached along two paths is written twice, and a block whose list holds this same
        // transaction recurses until the depth limit throws.
        record(t.getBlock().get());
    }
    // Keeps the order of the first eight fields of txHead, so the reader can use one template for
    // both families. Pending records carry no block link.
    void utxHead(const UnconfirmedTransaction& t) {
        i64(t.getId());
        i64(t.getTimestamp());
        decimal(t.getFee());
        string(t.getSenderAddress());
        string(t.getHash());
        string(t.getSignature());
        string(t.getPublicKey());
        i64(t.getNonce());
    }
    void stateHead(const State& s) {
        i64(s.getId());
        string(s.getAddress());
        string(s.getHash());
    }

    template <class P>
    void records(const std::vector<std::shared_ptr<P>>& items) {
        // Each non-null entry carries its own type tag, so a list declared with a base type, such
        // as the token states, can mix kinds.
        list(items, [&](const std::shared_ptr<P>& p) { record(p.get()); });
    }

    Bytes out_;
    std::vector<std::string> tags_;
    int depth_ = 0;
};

// Tries dynamic casts in turn and the first match wins, so a class derived from another one listed
// here would have to be tested before its base. A new record type needs a branch here and one in
// Reader::record, with the same name and field order.
void Writer::record(const AppEntity* value) {
    if (value == nullptr) {
        null();
        return;
    }
    // Counts nesting, not records: a transaction is level 1, its block level 2, an entry of that
    // block's lists level 3. The decrement at the end lets siblings reuse a level; a throw skips
    // it, but the Writer is discarded then.
    if (++depth_ > SerializationUtils::kMaxDepth) throw SerializationException("record graph nested too deeply");
    if (const auto* b = dynamic_cast<const MainBlock*>(value)) {
        tag("velmora::MainBlock", {kBlock, kEntity});
        blockFields(*b);
        string(b->getTransactionMerkleHash());
        string(b->getStateMerkleHash());
        string(b->getReceiptMerkleHash());
        // Ten lists in a fixed order, empty ones included, so that the reader can tell from
        // position alone which setter each one belongs to.
        records(b->getRewardTxList());
        records(b->getPromoterTxList());
        records(b->getExitPromoterTxList());
        records(b->getTransferTxList());
        records(b->getSlashingTxList());
        records(b->getPromoterStateList());
        records(b->getAccountStateList());
        records(b->getReceipts());
        records(b->getTokenTxList());
        records(b->getTokenStateList());
        i64(b->getTransactionsCount());
        optInt64(b->getEpochIndex());
    } else if (const auto* g = dynamic_cast<const GenesisBlock*>(value)) {
        tag("velmora::GenesisBlock", {kBlock, kEntity});
        blockFields(*g);
        i64(g->getEpochIndex());
        list(g->getActivePromoters(), [&](const std::string& k) { string(k); });
        i32(g->getActiveAnchorCount());
        i32(g->getPromotersCount());
    } else if (const auto* t = dynamic_cast<const TransferTx*>(value)) {
        tag("velmora::TransferTx", {kTx, kEntity});
        txHead(*t);
        decimal(t->getAmount());
        optString(t->getRecipientAddress());
        optString(t->getData());
    } else if (const auto* r = dynamic_cast<const RewardTx*>(value)) {
        tag("velmora::RewardTx", {kTx, kEntity});
        txHead(*r);
        decimal(r->getReward());
        string(r->getRecipientAddress());
    } else if (const auto* p = dynamic_cast<const PromoterTx*>(value)) {
        tag("velmora::PromoterTx", {kTx, kEntity});
        txHead(*p);
        string(p->getPromoterKey());
        decimal(p->getAmount());
    } else if (const auto* e = dynamic_cast<const ExitPromoterTx*>(value)) {
        tag("velmora::ExitPromoterTx", {kTx, kEntity});
        txHead(*e);
        string(e->getPromoterKey());
    } else if (const auto* s = dynamic_cast<const SlashingTx*>(value)) {
        tag("velmora::SlashingTx", {kTx, kEntity});
        txHead(*s);
        string(s->getOffenderPublicKey());
        i64(s->getSlot());
        i32(s->getStageId());
        string(s->getHashA());
        string(s->getSignatureA());
        string(s->getHashB());
        string(s->getSignatureB());
    } else if (const auto* k = dynamic_cast<const TokenTx*>(value)) {
        tag("velmora::TokenTx", {kTx, kEntity});
        txHead(*k);
        // A bare byte without a tag. The reader casts it back to int8_t, so the sign survives: -1
        // would go out as FF and return as -1.
        u8(static_cast<uint8_t>(k->getOp()));
        string(k->getTokenId());
        string(k->getSymbol());
        string(k->getName());
        i32(k->getDecimals());
        optBigint(k->getCap());
        optBigint(k->getAmount());
        optString(k->getRecipient());
    } else if (const auto* ut = dynamic_cast<const UnconfirmedTransferTx*>(value)) {
        tag("velmora::UnconfirmedTransferTx", {kUTx, kEntity});
        utxHead(*ut);
        decimal(ut->getAmount());
        optString(ut->getRecipientAddress());
        optString(ut->getData());
    } else if (const auto* up = dynamic_cast<const UnconfirmedPromoterTx*>(value)) {
        tag("velmora::UnconfirmedPromoterTx", {kUTx, kEntity});
        utxHead(*up);
        string(up->getPromoterKey());
        decimal(up->getAmount());
    } else if (const auto* ue = dynamic_cast<const UnconfirmedExitPromoterTx*>(value)) {
        tag("velmora::UnconfirmedExitPromoterTx", {kUTx, kEntity});
        utxHead(*ue);
        string(ue->getPromoterKey());
    } else if (const auto* us = dynamic_cast<const UnconfirmedSlashingTx*>(value)) {
        tag("velmora::UnconfirmedSlashingTx", {kUTx, kEntity});
        utxHead(*us);
        string(us->getOffenderPublicKey());
        i64(us->getSlot());
        i32(us->getStageId());
        string(us->getHashA());
        string(us->getSignatureA());
        string(us->getHashB());
        string(us->getSignatureB());
    } else if (const auto* uk = dynamic_cast<const UnconfirmedTokenTx*>(value)) {
        tag("velmora::UnconfirmedTokenTx", {kUTx, kEntity});
        utxHead(*uk);
        u8(static_cast<uint8_t>(uk->getOp()));
        string(uk->getTokenId());
        string(uk->getSymbol());
        string(uk->getName());
        i32(uk->getDecimals());
        optBigint(uk->getCap());
        optBigint(uk->getAmount());
        optString(uk->getRecipient());
    } else if (const auto* a = dynamic_cast<const AccountState*>(value)) {
        tag("velmora::AccountState", {kState, kEntity});
        stateHead(*a);
        decimal(a->getBalance());
        i64(a->getNonce());
    } else if (const auto* ps = dynamic_cast<const PromoterState*>(value)) {
        tag("velmora::PromoterState", {kState, kEntity});
        stateHead(*ps);
        string(ps->getWalletAddress());
        i64(ps->getCreateDate());
        optString(ps->getSlashedOffenses());
        boolean(ps->getBanned());
        boolean(ps->getExited());
    } else if (const auto* ts = dynamic_cast<const TokenState*>(value)) {
        tag("velmora::TokenState", {kState, kEntity});
        stateHead(*ts);
        string(ts->getTokenId());
        string(ts->getSymbol());
        string(ts->getName());
        i32(ts->getDecimals());
        bigint(ts->getCap());
        bigint(ts->getTotalSupply());
        string(ts->getIssuer());
    } else if (const auto* tb = dynamic_cast<const TokenBalanceState*>(value)) {
        tag("velmora::TokenBalanceState", {kState, kEntity});
        stateHead(*tb);
        string(tb->getTokenId());
        string(tb->getHolder());
        bigint(tb->getBalance());
    } else if (const auto* rc = dynamic_cast<const Receipt*>(value)) {
        tag("velmora::Receipt", {kEntity});
        i64(rc->getId());
        string(rc->getTransactionHash());
        string(rc->getResult());
        string(rc->getHash());
        record(rc->getBlock().get());
    } else {
        // Reached when no cast has matched. The text from typeid is implementation-defined and can
        // differ between builds, so callers should not match on it.
        throw SerializationException(std::string("type cannot be serialised: ") + typeid(*value).name());
    }
    --depth_;
}

// ---------------------------------------------------------------------------------------------- reading

class Reader {
public:
    explicit Reader(ByteSpan in) : in_(in) {
        if (in_.size() > SerializationUtils::kMaxBytes) throw SerializationException("serialised form exceeds 32 MiB");
        // The length is tested first so that std::equal and the version read below stay inside the
        // input; the extra 1 is the version byte.
        if (in_.size() < kMagic.size() + 1 || !std::equal(kMagic.begin(), kMagic.end(), in_.begin())) {
            throw SerializationException("not a serialised record");
        }
        pos_ = kMagic.size();
        if (u8() != kFormatVersion) throw SerializationException("unsupported serialisation version");
    }

    bool atEnd() const { return pos_ == in_.size(); }

    uint8_t u8() {
        need(1);
        return in_[pos_++];
    }
    uint16_t u16() {
        // The high byte gets a statement of its own because the operands of | have no fixed
        // evaluation order; two u8 calls in one expression could be swapped.
        uint16_t v = u8();
        return static_cast<uint16_t>(v << 8 | u8());
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | u8();
        return v;
    }
    int64_t i64() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | u8();
        return static_cast<int64_t>(v);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    bool boolean() {
        const auto v = u8();
        // Accepting just 0 and 1 gives each value a single encoding. bigintBody reads its sign
        // byte through this method as well.
        if (v > 1) throw SerializationException("bad boolean");
        return v == 1;
    }

    // Reads a value marker; returns the type name, or nullopt for a null value.
    std::optional<std::string> tag() {
        const uint8_t marker = u8();
        switch (marker) {
            case kNull:
                return std::nullopt;
            case kTagRef: {
                const auto i = u16();
                if (i >= tags_.size()) throw SerializationException("bad type reference");
                return tags_[i];
            }
            case kNewTag: {
                std::string name = shortName();
                // The name and its supertypes are checked before the name enters the table, so a
                // later kTagRef needs no check of its own. Supertypes are not stored, which keeps
                // the indexes equal to the writer's.
                check(name);
                const auto supers = u8();
                for (int i = 0; i < supers; ++i) check(shortName());
                tags_.push_back(name);
                return name;
            }
            case kProxy:
                throw InvalidClassException("", "dynamic proxy refused by deserialization allowlist");
            default:
                throw SerializationException("bad value marker");
        }
    }

    // For required values: a null marker is an error here, whereas the opt methods turn it into
    // nullopt. Just the tag is consumed, and the caller goes on to read the body.
    std::string expect(std::string_view wanted) {
        auto t = tag();
        if (!t) throw SerializationException("unexpected null for " + std::string(wanted));
        if (*t != wanted) throw SerializationException("unexpected type " + *t + " for " + std::string(wanted));
        return *t;
    }

    std::string rawText() {
        const auto n = u32();
        // This limit and the need call both come before the string is built, so an impossible
        // length allocates nothing.
        if (n > SerializationUtils::kMaxString) throw SerializationException("text longer than 1 MiB");
        need(n);
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    std::string string() {
        expect("string");
        return rawText();
    }
    std::optional<std::string> optString() {
        auto t = tag();
        if (!t) return std::nullopt;
        if (*t != "string") throw SerializationException("unexpected type " + *t + " for string");
        return rawText();
    }
    BigInt bigintBody() {
        const bool negative = boolean();
        const auto n = u32();
        if (n > SerializationUtils::kMaxString) throw SerializationException("number too large");
        need(n);
        BigInt v = BigInt::fromMagnitude(in_.subspan(pos_, n));
        pos_ += n;
        return negative ? BigInt(-v) : v;
    }
    BigInt bigint() {
        expect("bigint");
        return bigintBody();
    }
    std::optional<BigInt> optBigint() {
        auto t = tag();
        if (!t) return std::nullopt;
        if (*t != "bigint") throw SerializationException("unexpected type " + *t + " for bigint");
        return bigintBody();
    }
    Decimal decimal() {
        expect("decimal");
        // Read into a variable first: the scale precedes the number in the stream, and constructor
        // arguments in parentheses have no fixed evaluation order.
        const int32_t scale = i32();
        return Decimal(bigint(), scale);
    }
    std::optional<int64_t> optInt64() {
        auto t = tag();
        if (!t) return std::nullopt;
        if (*t != "int64") throw SerializationException("unexpected type " + *t + " for int64");
        return i64();
    }
    std::size_t listHeader() {
        auto t = tag();
        if (!t || !isListTag(*t)) throw SerializationException("expected a list");
        // The limit bounds what callers reserve before they read a single entry. A count larger
        // than the remaining input can fill ends in an exception while the entries are read.
        const auto n = u32();
        if (n > SerializationUtils::kMaxList) throw SerializationException("list longer than 65536 entries");
        return n;
    }

    std::shared_ptr<AppEntity> record();

    template <class T>
    std::shared_ptr<T> recordAs() {
        // A null marker is legal for a block link but not for a list entry. The type is tested
        // after the whole entry has been read.
        auto r = record();
        if (!r) throw SerializationException("null entry in a record list");
        auto typed = std::dynamic_pointer_cast<T>(r);
        if (!typed) throw SerializationException("list entry of the wrong type");
        return typed;
    }
    template <class T>
    std::vector<std::shared_ptr<T>> records() {
        const auto n = listHeader();
        std::vector<std::shared_ptr<T>> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(recordAs<T>());
        return out;
    }

private:
    void need(std::size_t n) const {
        // pos_ never passes the end, so the subtraction cannot wrap; a test written as pos_ + n
        // could overflow for a very large n.
        if (in_.size() - pos_ < n) throw SerializationException("truncated serialised record");
    }
    std::string shortName() {
        const auto n = u16();
        need(n);
        std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
        pos_ += n;
        return s;
    }
    static void check(const std::string& name) {
        if (!SerializationUtils::isAllowed(name)) throw InvalidClassException(name, kRefused);
    }
    template <class B>
    void blockFields(B& b) {
        b.setId(i64());
        b.setTimestamp(i64());
        b.setHeight(i64());
        b.setPreviousHash(string());
        b.setHash(string());
        b.setSignature(string());
        b.setPublicKey(string());
    }
    template <class T>
    void txHead(T& t) {
        // Serves confirmed and pending transactions alike. The block link is left to txBlock
        // because pending records have none; the confirmed branches must call txBlock directly
        // after this.
        t.setId(i64());
        t.setTimestamp(i64());
        t.setFee(decimal());
        t.setSenderAddress(string());
        t.setHash(string());
        t.setSignature(string());
        t.setPublicKey(string());
        t.setNonce(i64());
    }
    void txBlock(Transaction& t) {
        // A null link leaves the transaction's block untouched. A genesis block is refused here,
        // while a receipt's link accepts either kind of block.
        auto link = record();
        if (!link) return;
        auto main = std::dynamic_pointer_cast<MainBlock>(link);
        if (!main) throw SerializationException("transaction linked to a block that is not a main block");
        t.setBlock(std::move(main));
    }
    template <class S>
    void stateHead(S& s) {
        s.setId(i64());
        s.setAddress(string());
        s.setHash(string());
    }

    ByteSpan in_;
    std::size_t pos_ = 0;
    // Rebuilt in the order the names arrive, including those first met inside nested records, so
    // that its indexes match the tags_ of the Writer.
    std::vector<std::string> tags_;
    int depth_ = 0;
};

std::shared_ptr<AppEntity> Reader::record() {
    auto t = tag();
    if (!t) return nullptr;
    // Tested before any object is made, and counted as in Writer::record, so a graph the writer
    // accepted is not refused here for its depth.
    if (++depth_ > SerializationUtils::kMaxDepth) throw SerializationException("record graph nested too deeply");
    // Refers to this call's own copy of the name, not to the table, so it stays valid while nested
    // reads grow tags_.
    const std::string& name = *t;
    std::shared_ptr<AppEntity> out;
    if (name == "velmora::MainBlock") {
        auto b = std::make_shared<MainBlock>();
        blockFields(*b);
        b->setTransactionMerkleHash(string());
        b->setStateMerkleHash(string());
        b->setReceiptMerkleHash(string());
        b->setRewardTxList(records<RewardTx>());
        b->setPromoterTxList(records<PromoterTx>());
        b->setExitPromoterTxList(records<ExitPromoterTx>());
        b->setTransferTxList(records<TransferTx>());
        b->setSlashingTxList(records<SlashingTx>());
        b->setPromoterStateList(records<PromoterState>());
        b->setAccountStateList(records<AccountState>());
        b->setReceipts(records<Receipt>());
        b->setTokenTxList(records<TokenTx>());
        // The cast is to the State base so that TokenState and TokenBalanceState entries can share
        // one list.
        b->setTokenStateList(records<State>());
        b->setTransactionsCount(i64());
        b->setEpochIndex(optInt64());
        out = b;
    } else if (name == "velmora::GenesisBlock") {
        auto g = std::make_shared<GenesisBlock>();
        blockFields(*g);
        g->setEpochIndex(i64());
        const auto n = listHeader();
        std::vector<std::string> keys;
        keys.reserve(n);
        // Each key is a full tagged string. In the writer's output that tag is a three-byte
        // reference, since the block's hashes have already put "string" in the table.
        for (std::size_t i = 0; i < n; ++i) keys.push_back(string());
        g->setActivePromoters(std::move(keys));
        g->setActiveAnchorCount(i32());
        g->setPromotersCount(i32());
        out = g;
    } else if (name == "velmora::TransferTx") {
        auto x = std::make_shared<TransferTx>();
        txHead(*x);
        txBlock(*x);
        x->setAmount(decimal());
        x->setRecipientAddress(optString());
        x->setData(optString());
        out = x;
    } else if (name == "velmora::RewardTx") {
        auto x = std::make_shared<RewardTx>();
        txHead(*x);
        txBlock(*x);
        x->setReward(decimal());
        x->setRecipientAddress(string());
        out = x;
    } else if (name == "velmora::PromoterTx") {
        auto x = std::make_shared<PromoterTx>();
        txHead(*x);
        txBlock(*x);
        x->setPromoterKey(string());
        x->setAmount(decimal());
        out = x;
    } else if (name == "velmora::ExitPromoterTx") {
        auto x = std::make_shared<ExitPromoterTx>();
        txHead(*x);
        txBlock(*x);
        x->setPromoterKey(string());
        out = x;
    } else if (name == "velmora::SlashingTx") {
        auto x = std::make_shared<SlashingTx>();
        txHead(*x);
        txBlock(*x);
        x->setOffenderPublicKey(string());
        x->setSlot(i64());
        x->setStageId(i32());
        // Two pairs of hash and signature, A complete before B. All four are strings, so a
        // different order would be read without an error.
        x->setHashA(string());
        x->setSignatureA(string());
        x->setHashB(string());
        x->setSignatureB(string());
        out = x;
    } else if (name == "velmora::TokenTx") {
        auto x = std::make_shared<TokenTx>();
        txHead(*x);
        txBlock(*x);
        x->setOp(static_cast<int8_t>(u8()));
        x->setTokenId(string());
        x->setSymbol(string());
        x->setName(string());
        x->setDecimals(i32());
        x->setCap(optBigint());
        x->setAmount(optBigint());
        x->setRecipient(optString());
        out = x;
    } else if (name == "velmora::UnconfirmedTransferTx") {
        auto x = std::make_shared<UnconfirmedTransferTx>();
        // No txBlock call follows: utxHead writes no link, and reading one here would take the
        // amount's decimal tag for a record.
        txHead(*x);
        x->setAmount(decimal());
        x->setRecipientAddress(optString());
        x->setData(optString());
        out = x;
    } else if (name == "velmora::UnconfirmedPromoterTx") {
        auto x = std::make_shared<UnconfirmedPromoterTx>();
        txHead(*x);
        x->setPromoterKey(string());
        x->setAmount(decimal());
        out = x;
    } else if (name == "velmora::UnconfirmedExitPromoterTx") {
        auto x = std::make_shared<UnconfirmedExitPromoterTx>();
        txHead(*x);
        x->setPromoterKey(string());
        out = x;
    } else if (name == "velmora::UnconfirmedSlashingTx") {
        auto x = std::make_shared<UnconfirmedSlashingTx>();
        txHead(*x);
        x->setOffenderPublicKey(string());
        x->setSlot(i64());
        x->setStageId(i32());
        x->setHashA(string());
        x->setSignatureA(string());
        x->setHashB(string());
        x->setSignatureB(string());
        out = x;
    } else if (name == "velmora::UnconfirmedTokenTx") {
        auto x = std::make_shared<UnconfirmedTokenTx>();
        txHead(*x);
        x->setOp(static_cast<int8_t>(u8()));
        x->setTokenId(string());
        x->setSymbol(string());
        x->setName(string());
        x->setDecimals(i32());
        x->setCap(optBigint());
        x->setAmount(optBigint());
        x->setRecipient(optString());
        out = x;
    } else if (name == "velmora::AccountState") {
        auto x = std::make_shared<AccountState>();
        stateHead(*x);
        x->setBalance(decimal());
        x->setNonce(i64());
        out = x;
    } else if (name == "velmora::PromoterState") {
        auto x = std::make_shared<PromoterState>();
        stateHead(*x);
        x->setWalletAddress(string());
        x->setCreateDate(i64());
        x->setSlashedOffenses(optString());
        // Banned comes before exited. Both are single untagged bytes, so swapping the two calls
        // would exchange the flags silently.
        x->setBanned(boolean());
        x->setExited(boolean());
        out = x;
    } else if (name == "velmora::TokenState") {
        auto x = std::make_shared<TokenState>();
        stateHead(*x);
        x->setTokenId(string());
        x->setSymbol(string());
        x->setName(string());
        x->setDecimals(i32());
        // Required here, unlike the optional cap of a TokenTx, so a null marker throws.
        x->setCap(bigint());
        x->setTotalSupply(bigint());
        x->setIssuer(string());
        out = x;
    } else if (name == "velmora::TokenBalanceState") {
        auto x = std::make_shared<TokenBalanceState>();
        stateHead(*x);
        x->setTokenId(string());
        x->setHolder(string());
        x->setBalance(bigint());
        out = x;
    } else if (name == "velmora::Receipt") {
        auto x = std::make_shared<Receipt>();
        x->setId(i64());
        x->setTransactionHash(string());
        x->setResult(string());
        x->setHash(string());
        auto link = record();
        if (link) {
            auto block = std::dynamic_pointer_cast<Block>(link);
            if (!block) throw SerializationException("receipt linked to a record that is not a block");
            x->setBlock(std::move(block));
        }
        out = x;
    } else {
        // Reached by names that pass the allowlist but have no branch above, such as "string"
        // where a record belongs.
        throw SerializationException("type " + name + " is not a record");
    }
    --depth_;
    return out;
}

}  // namespace

bool SerializationUtils::isAllowed(std::string_view name) {
    while (!name.empty() && name.front() == '[') name.remove_prefix(1);
    // With the array brackets gone, a one-letter element name such as the "I" of "[[I" is admitted
    // by its length alone. Passing here does not make a type readable: used as the type of a
    // value, it still fails in record, expect, listHeader or the opt methods.
    if (name.size() < 2) return true;
    // Unwraps the object form of an array element: "[Lstring;" has become "Lstring;" by now and is
    // looked up as "string".
    if (name.front() == 'L' && name.back() == ';') name = name.substr(1, name.size() - 2);
    // Our own names are admitted by prefix, without asking whether such a type exists;
    // Reader::record rejects an unknown one that is used as a record.
    if (name.substr(0, kNamespacePrefix.size()) == kNamespacePrefix) return true;
    for (auto allowed : kPlatformTypes)
        if (name == allowed) return true;
    return false;
}

Bytes SerializationUtils::serialize(const AppEntity& value) {
    Writer w;
    // The Writer lives for this one call, so type indexes start again at 0 in each result.
    w.record(&value);
    return w.take();
}

std::shared_ptr<AppEntity> SerializationUtils::deserialize(ByteSpan bytes) {
    Reader r(bytes);
    auto value = r.record();
    if (!value) throw SerializationException("serialised value is null");
    // The record must fill the input exactly, so two serialised forms joined together are refused
    // instead of yielding just the first.
    if (!r.atEnd()) throw SerializationException("trailing bytes after the serialised record");
    return value;
}

}  // namespace velmora
