/*
 * Maps transactions to SQL and back, each being a base row plus a row with the same id in the
 * table of its kind. A mapper serves either confirmed or pending transactions and a fixed list of
 * kinds, which together decide the tables, joins and record classes. Reads of whole records end in
 * selectFrom, which builds the statement and turns each row into an object. Writes use separate
 * statements or, on PostgreSQL, may combine them into one. Where the statements are separate, kind
 * rows are deleted before and inserted after their base rows, because they refer to them. An id of
 * 0 marks a record that is not stored yet.
 */
#include "velmora/repo/TransactionMapper.h"

#include <soci/soci.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "velmora/db/DatabaseException.h"
#include "velmora/entity/block/MainBlock.h"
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

namespace velmora {

namespace {

// One column of a kind table as it is read and sorted. The sort name can differ from the column:
// token_amount sorts as "amount", evidence_stage as "stageId".
struct KindColumn {
    const char* column;
    ColumnKind kind;
    const char* sortName;  // field name for sorting, or nullptr
};

// The columns selectFrom reads for a kind, each named alias_column in the result. readKind fetches
// them by those names, so a field it reads must be listed here. The lists for writing are
// separate, in kindInsertColumns, and a new column has to be added to both.
const std::vector<KindColumn>& kindColumns(TransactionKind kind) {
    static const std::vector<KindColumn> transfer = {{"amount", ColumnKind::COIN, "amount"},
                                                     {"data", ColumnKind::TEXT, "data"},
                                                     {"recipient_address", ColumnKind::TEXT, "recipientAddress"}};
    static const std::vector<KindColumn> reward = {{"reward", ColumnKind::COIN, "reward"},
                                                   {"recipient_address", ColumnKind::TEXT, "recipientAddress"}};
    static const std::vector<KindColumn> promoter = {{"amount", ColumnKind::COIN, "amount"},
                                                     {"promoter_key", ColumnKind::TEXT, "promoterKey"}};
    static const std::vector<KindColumn> exitPromoter = {{"promoter_key", ColumnKind::TEXT, "promoterKey"}};
    static const std::vector<KindColumn> slashing = {
        {"evidence_stage", ColumnKind::INT, "stageId"},         {"evidence_slot", ColumnKind::INT, "slot"},
        {"evidence_hash_a", ColumnKind::TEXT, "hashA"},         {"evidence_hash_b", ColumnKind::TEXT, "hashB"},
        {"evidence_sig_a", ColumnKind::TEXT, "signatureA"},     {"evidence_sig_b", ColumnKind::TEXT, "signatureB"},
        {"offender_key", ColumnKind::TEXT, "offenderPublicKey"}};
    static const std::vector<KindColumn> token = {{"cap", ColumnKind::TOKEN, "cap"},
                                                  {"decimals", ColumnKind::INT, "decimals"},
                                                  {"op", ColumnKind::INT, "op"},
                                                  {"token_amount", ColumnKind::TOKEN, "amount"},
                                                  {"recipient", ColumnKind::TEXT, "recipient"},
                                                  {"symbol", ColumnKind::TEXT, "symbol"},
                                                  {"token_id", ColumnKind::TEXT, "tokenId"},
                                                  {"token_name", ColumnKind::TEXT, "name"}};
    switch (kind) {
        case TransactionKind::TRANSFER:
            return transfer;
        case TransactionKind::REWARD:
            return reward;
        case TransactionKind::PROMOTER:
            return promoter;
        case TransactionKind::EXIT_PROMOTER:
            return exitPromoter;
        case TransactionKind::SLASHING:
            return slashing;
        case TransactionKind::TOKEN:
            break;
    }
    return token;
}

// The number picks an entry of kAliases in kindAlias, so the enum's values must stay within 0 to
// 5.
int kindIndex(TransactionKind kind) { return static_cast<int>(kind); }

// Fills the fields of the base row. It is a template because confirmed and pending transactions
// are both filled through setters of the same names. The column names carry no prefix, whereas
// block columns start with mb_ and kind columns with their alias, so "hash" here is the
// transaction's and "mb_hash" the block's.
template <class T>
void readHead(T& t, const soci::row& r) {
    t.setId(rowread::i64(r, "id"));
    t.setFee(rowread::coin(r, "fee"));
    t.setNonce(rowread::i64(r, "nonce"));
    t.setTimestamp(rowread::i64(r, "t_timestamp"));
    t.setHash(rowread::str(r, "hash"));
    t.setSenderAddress(rowread::str(r, "sender_address"));
    t.setPublicKey(rowread::str(r, "sender_key"));
    t.setSignature(rowread::str(r, "signature"));
}

// Reads the kind's own fields (aliased "<alias>_<column>") into either family's record type.
template <class Transfer, class Promoter, class Exit, class Slashing, class Token>
std::shared_ptr<AppEntity> readKind(TransactionKind kind, const std::string& a, const soci::row& r,
                                    const std::function<void(AppEntity&)>& head) {
    // Builds the name selectFrom gave the column: with alias k0, "amount" becomes "k0_amount".
    auto c = [&](const char* col) { return a + "_" + col; };
    std::shared_ptr<AppEntity> out;
    switch (kind) {
        case TransactionKind::TRANSFER: {
            auto x = std::make_shared<Transfer>();
            x->setAmount(rowread::coin(r, c("amount")));
            x->setData(rowread::optStr(r, c("data")));
            x->setRecipientAddress(rowread::optStr(r, c("recipient_address")));
            out = x;
            break;
        }
        case TransactionKind::PROMOTER: {
            auto x = std::make_shared<Promoter>();
            x->setAmount(rowread::coin(r, c("amount")));
            x->setPromoterKey(rowread::str(r, c("promoter_key")));
            out = x;
            break;
        }
        case TransactionKind::EXIT_PROMOTER: {
            auto x = std::make_shared<Exit>();
            x->setPromoterKey(rowread::str(r, c("promoter_key")));
            out = x;
            break;
        }
        case TransactionKind::SLASHING: {
            auto x = std::make_shared<Slashing>();
            // A null stage or slot is read as 0. Saving such a record again therefore writes 0,
            // not null.
            x->setStageId(rowread::isNull(r, c("evidence_stage")) ? 0 : rowread::i32(r, c("evidence_stage")));
            x->setSlot(rowread::optI64(r, c("evidence_slot")).value_or(0));
            x->setHashA(rowread::str(r, c("evidence_hash_a")));
            x->setHashB(rowread::str(r, c("evidence_hash_b")));
            x->setSignatureA(rowread::str(r, c("evidence_sig_a")));
            x->setSignatureB(rowread::str(r, c("evidence_sig_b")));
            x->setOffenderPublicKey(rowread::str(r, c("offender_key")));
            out = x;
            break;
        }
        case TransactionKind::TOKEN: {
            auto x = std::make_shared<Token>();
            x->setCap(rowread::optToken(r, c("cap")));
            x->setDecimals(rowread::i32(r, c("decimals")));
            // The column is read as a 32-bit number and narrowed, so only values from -128 to 127
            // survive unchanged.
            x->setOp(static_cast<int8_t>(rowread::i32(r, c("op"))));
            x->setAmount(rowread::optToken(r, c("token_amount")));
            x->setRecipient(rowread::optStr(r, c("recipient")));
            x->setSymbol(rowread::str(r, c("symbol")));
            x->setTokenId(rowread::str(r, c("token_id")));
            x->setName(rowread::str(r, c("token_name")));
            out = x;
            break;
        }
        // Rewards have no pending class and so no place among the template's types. The result
        // stays null here, and selectFrom builds a RewardTx itself.
        case TransactionKind::REWARD:
            break;
    }
    // The callback fills the base fields, since only the caller knows which family's base class to
    // cast to.
    if (out) head(*out);
    return out;
}

// Builds the block from the mb_ columns of a joined row. Those columns are selected only for
// confirmed transactions, so this must not be called for a pending row.
std::shared_ptr<MainBlock> readBlock(const soci::row& r) {
    auto b = std::make_shared<MainBlock>();
    b->setId(rowread::i64(r, "mb_id"));
    b->setTimestamp(rowread::i64(r, "mb_b_timestamp"));
    b->setHeight(rowread::i64(r, "mb_height"));
    b->setHash(rowread::str(r, "mb_hash"));
    b->setPreviousHash(rowread::str(r, "mb_previous_hash"));
    b->setPublicKey(rowread::str(r, "mb_public_key"));
    b->setSignature(rowread::str(r, "mb_signature"));
    b->setTransactionMerkleHash(rowread::str(r, "mb_transaction_merkle_hash"));
    b->setStateMerkleHash(rowread::str(r, "mb_state_merkle_hash"));
    b->setReceiptMerkleHash(rowread::str(r, "mb_receipt_merkle_hash"));
    return b;
}

// Columns of a kind row, in the order appendKindValues writes them.
const std::vector<std::string>& kindInsertColumns(TransactionKind kind) {
    static const std::vector<std::string> transfer = {"amount", "id", "data", "recipient_address"};
    static const std::vector<std::string> reward = {"reward", "id", "recipient_address"};
    static const std::vector<std::string> promoter = {"amount", "id", "promoter_key"};
    static const std::vector<std::string> exitPromoter = {"id", "promoter_key"};
    // Values are matched to these names by position alone. Swapping two text columns such as
    // evidence_hash_a and evidence_hash_b would raise no error but store each value under the
    // other's name.
    static const std::vector<std::string> slashing = {"evidence_stage",  "evidence_slot",   "id",
                                                      "evidence_hash_a", "evidence_hash_b", "evidence_sig_a",
                                                      "evidence_sig_b",  "offender_key"};
    static const std::vector<std::string> token = {"cap",       "decimals", "op",       "token_amount", "id",
                                                   "recipient", "symbol",   "token_id", "token_name"};
    switch (kind) {
        case TransactionKind::TRANSFER:
            return transfer;
        case TransactionKind::REWARD:
            return reward;
        case TransactionKind::PROMOTER:
            return promoter;
        case TransactionKind::EXIT_PROMOTER:
            return exitPromoter;
        case TransactionKind::SLASHING:
            return slashing;
        case TransactionKind::TOKEN:
            return token;
    }
    // Reached only by a value outside the enum, since each kind returns above.
    throw std::logic_error("transaction kind");
}

// The "(...)" values of a kind row of either family: both expose the same accessor names.
template <class Transfer, class Promoter, class Exit, class Slashing, class Token>
void appendKindValues(Query& q, const AppEntity& rec, TransactionKind kind, int64_t id, const char* drawnId) {
    // The id can be a number or a piece of SQL: saveAll passes the id it has already set on the
    // record, while save passes 0 with an expression that reads the id drawn inside the statement.
    switch (kind) {
        case TransactionKind::TRANSFER: {
            // A cast to a reference throws std::bad_cast if the record's class does not fit the
            // kind, so no row is written from a wrong class.
            const auto& x = dynamic_cast<const Transfer&>(rec);
            q.sql("(")
                .coin(x.getAmount())
                .sql(", ")
                .i64Or(id, drawnId)
                .sql(", ")
                .optStr(x.getData())
                .sql(", ")
                .optStr(x.getRecipientAddress())
                .sql(")");
            return;
        }
        case TransactionKind::PROMOTER: {
            const auto& x = dynamic_cast<const Promoter&>(rec);
            q.sql("(").coin(x.getAmount()).sql(", ").i64Or(id, drawnId).sql(", ").str(x.getPromoterKey()).sql(")");
            return;
        }
        case TransactionKind::EXIT_PROMOTER: {
            const auto& x = dynamic_cast<const Exit&>(rec);
            q.sql("(").i64Or(id, drawnId).sql(", ").str(x.getPromoterKey()).sql(")");
            return;
        }
        case TransactionKind::SLASHING: {
            const auto& x = dynamic_cast<const Slashing&>(rec);
            q.sql("(")
                .i32(x.getStageId())
                .sql(", ")
                .i64(x.getSlot())
                .sql(", ")
                .i64Or(id, drawnId)
                .sql(", ")
                .str(x.getHashA())
                .sql(", ")
                .str(x.getHashB())
                .sql(", ")
                .str(x.getSignatureA())
                .sql(", ")
                .str(x.getSignatureB())
                .sql(", ")
                .str(x.getOffenderPublicKey())
                .sql(")");
            return;
        }
        case TransactionKind::TOKEN: {
            const auto& x = dynamic_cast<const Token&>(rec);
            q.sql("(")
                .optToken(x.getCap())
                .sql(", ")
                .i32(x.getDecimals())
                .sql(", ")
                .i32(x.getOp())
                .sql(", ")
                .optToken(x.getAmount())
                .sql(", ")
                .i64Or(id, drawnId)
                .sql(", ")
                .optStr(x.getRecipient())
                .sql(", ")
                .str(x.getSymbol())
                .sql(", ")
                .str(x.getTokenId())
                .sql(", ")
                .str(x.getName())
                .sql(")");
            return;
        }
        case TransactionKind::REWARD: {
            // RewardTx is named directly because rewards exist only as confirmed records;
            // appendKindRow turns a pending reward away before it gets here.
            const auto& x = dynamic_cast<const RewardTx&>(rec);
            q.sql("(").coin(x.getReward()).sql(", ").i64Or(id, drawnId).sql(", ").str(x.getRecipientAddress()).sql(")");
            return;
        }
    }
}

// The record reports its own kind, but only after it proves to belong to the mapper's family. A
// pending record given to a confirmed mapper thus ends in an exception instead of a row in the
// wrong tables.
TransactionKind kindOf(const AppEntity& rec, bool confirmed) {
    if (confirmed) {
        const auto* tx = dynamic_cast<const Transaction*>(&rec);
        if (tx == nullptr) throw std::invalid_argument("not a confirmed transaction");
        return tx->kind();
    }
    const auto* tx = dynamic_cast<const UnconfirmedTransaction*>(&rec);
    if (tx == nullptr) throw std::invalid_argument("not a pending transaction");
    return tx->kind();
}

}  // namespace

TransactionMapper::TransactionMapper(Dialect dialect, bool confirmed, std::vector<TransactionKind> kinds)
    : dialect_(dialect), confirmed_(confirmed), kinds_(std::move(kinds)) {
    sorts_.add("id", "t.id")
        .add("timestamp", "t.t_timestamp")
        .add("fee", "t.fee", ColumnKind::COIN)
        .add("nonce", "t.nonce")
        .add("hash", "t.hash", ColumnKind::TEXT)
        .add("senderAddress", "t.sender_address", ColumnKind::TEXT)
        .add("publicKey", "t.sender_key", ColumnKind::TEXT)
        .add("signature", "t.signature", ColumnKind::TEXT);
    // Kind fields can be sorted by only when there is a single kind. With several, a name such as
    // "amount" would be ambiguous, since transfers, promoters and tokens each have one. For a
    // token mapper "amount" leads to the token_amount column under the token alias.
    if (kinds_.size() == 1) {
        for (const auto& c : kindColumns(kinds_.front())) {
            if (c.sortName) sorts_.add(c.sortName, kindAlias(kinds_.front()) + "." + c.column, c.kind);
        }
    }
}

const char* TransactionMapper::baseTable() const noexcept {
    // The confirmed table's name is an SQL keyword and has to be quoted.
    return confirmed_ ? "\"transaction\"" : "unconfirmed_transaction";
}

const char* TransactionMapper::kindTable(TransactionKind kind) const {
    switch (kind) {
        case TransactionKind::TRANSFER:
            return confirmed_ ? "transfer_tx" : "unconfirmed_transfer_tx";
        case TransactionKind::REWARD:
            // The constructor does not check for this, so a pending mapper that lists rewards
            // fails only once the table's name is needed, for example in fromClause.
            if (!confirmed_) throw std::logic_error("rewards are never pending");
            return "reward_tx";
        case TransactionKind::PROMOTER:
            return confirmed_ ? "promoter_tx" : "unconfirmed_promoter_tx";
        case TransactionKind::EXIT_PROMOTER:
            return confirmed_ ? "exit_promoter_tx" : "unconfirmed_exit_promoter_tx";
        case TransactionKind::SLASHING:
            return confirmed_ ? "slashing_tx" : "unconfirmed_slashing_tx";
        case TransactionKind::TOKEN:
            return confirmed_ ? "token_tx" : "unconfirmed_token_tx";
    }
    throw std::logic_error("transaction kind");
}

// The alias follows from the kind's enum value and not from its place in kinds_, so a condition
// written with it fits any mapper that joins that kind. A further kind needs a further entry here.
std::string TransactionMapper::kindAlias(TransactionKind kind) const {
    static constexpr const char* kAliases[] = {"k0", "k1", "k2", "k3", "k4", "k5"};
    return kAliases[kindIndex(kind)];
}

// Joins the base row t with its block mb, if confirmed, and with the kind tables. A single kind
// uses an inner join, which also drops base rows of other kinds. Several kinds need left joins: a
// transaction has a row in just one of those tables, so inner joins over all of them would find
// nothing.
std::string TransactionMapper::fromClause() const {
    std::string out = std::string(" from ") + baseTable() + " t";
    if (confirmed_) out += " join main_block mb on mb.id = t.block_id";
    const bool single = kinds_.size() == 1;
    for (auto kind : kinds_) {
        const auto a = kindAlias(kind);
        out += std::string(single ? " join " : " left join ") + kindTable(kind) + " " + a + " on " + a + ".id = t.id";
    }
    return out;
}

std::vector<std::shared_ptr<AppEntity>> TransactionMapper::select(soci::session& s, const Where& where,
                                                                  const std::string& order, int64_t limit,
                                                                  int64_t offset) const {
    return selectFrom(s, fromClause(), where, order, limit, offset);
}

std::vector<std::shared_ptr<AppEntity>> TransactionMapper::selectByIds(soci::session& s,
                                                                       const std::vector<int64_t>& ids) const {
    // The special statement below relies on PostgreSQL features and pays off only for several ids
    // of pending transactions. Other cases use an ordinary condition. Neither way sets an order,
    // so the records need not come back in the order of the ids.
    if (dialect_ != Dialect::POSTGRESQL || confirmed_ || ids.size() < 2) {
        return select(
            s, [&](Query& q) { q.sql(" where t.id").anyOf(ids); }, "");
    }
    // The ids drive the read, one index probe per id and table: given them as a semi-join, the planner would
    // rather hash a whole kind table (its costs take the probes for disk reads).
    return selectFrom(
        s, "",
        [&](Query& q) {
            // The from clause is written through the where callback, with an empty from text,
            // because it has to carry the ids as a value. "distinct" keeps a repeated id from
            // repeating its record: 7, 7, 9 gives at most two. "offset 0" stops PostgreSQL from
            // merging the subquery into the outer query, which would let it choose another join
            // strategy.
            q.sql(" from (select distinct unnest(cast(")
                .str(arrayLiteral(ids))
                .sql(" as bigint[])) as id) w join lateral (select * from ")
                .sql(baseTable())
                .sql(" t where t.id = w.id offset 0) t on true");
            const bool single = kinds_.size() == 1;
            for (auto kind : kinds_) {
                const auto a = kindAlias(kind);
                // As in fromClause, one kind joins strictly and several join loosely. "on true"
                // suffices because the match on the id is already inside the subquery.
                q.sql(single ? " join lateral (select * from " : " left join lateral (select * from ")
                    .sql(kindTable(kind))
                    .sql(" ")
                    .sql(a)
                    .sql(" where ")
                    .sql(a)
                    .sql(".id = t.id offset 0) ")
                    .sql(a)
                    .sql(" on true");
            }
        },
        "", -1, 0);
}

std::vector<std::shared_ptr<AppEntity>> TransactionMapper::selectAllInTotalOrder(soci::session& s,
                                                                                 const std::string& order,
                                                                                 int64_t limit, int64_t offset) const {
    // Only a pending mapper of one kind on SQLite takes the special path; the others use the usual
    // joins. The caller's order should be unique per row, or else pages cut by limit and offset
    // may overlap or miss rows.
    if (dialect_ != Dialect::SQLITE || kinds_.size() != 1 || confirmed_)
        return selectFrom(s, fromClause(), nullptr, order, limit, offset);
    const auto kind = kinds_.front();
    const auto a = kindAlias(kind);
    // SQLite keeps the left table of a cross join as the outer loop.
    const std::string from =
        std::string(" from ") + kindTable(kind) + " " + a + " cross join " + baseTable() + " t on t.id = " + a + ".id";
    return selectFrom(s, from, nullptr, order, limit, offset);
}

std::vector<std::shared_ptr<AppEntity>> TransactionMapper::selectFrom(soci::session& s, const std::string& from,
                                                                      const Where& where, const std::string& order,
                                                                      int64_t limit, int64_t offset) const {
    // The from text, or the where callback in its place, must define the alias t, mb for confirmed
    // mappers and the alias of each kind in kinds_, since the column list names all of them.
    Query q(dialect_);
    q.sql("select t.id, t.nonce, t.t_timestamp, t.hash, t.sender_address, t.sender_key, t.signature, ")
        .sql(selectColumn(dialect_, "t", "fee", ColumnKind::COIN, "fee"));
    if (confirmed_) {
        q.sql(
            ", mb.id as mb_id, mb.b_timestamp as mb_b_timestamp, mb.height as mb_height, mb.hash as mb_hash,"
            " mb.previous_hash as mb_previous_hash, mb.public_key as mb_public_key, mb.signature as mb_signature,"
            " mb.transaction_merkle_hash as mb_transaction_merkle_hash, mb.state_merkle_hash as mb_state_merkle_hash,"
            " mb.receipt_merkle_hash as mb_receipt_merkle_hash");
    }
    for (auto kind : kinds_) {
        const auto a = kindAlias(kind);
        // The kind row's id is selected as a marker: after a left join it is null exactly when the
        // transaction has no row in that table.
        q.sql(", ").sql(a).sql(".id as ").sql(a).sql("_id");
        for (const auto& c : kindColumns(kind))
            q.sql(", ").sql(selectColumn(dialect_, a, c.column, c.kind, a + "_" + c.column));
    }
    q.sql(from);
    if (where) where(q);
    q.sql(order);
    // A negative limit means all rows, and the offset is then ignored.
    if (limit >= 0) q.limitOffset(limit, offset);

    std::vector<std::shared_ptr<AppEntity>> out;
    std::map<int64_t, std::shared_ptr<const MainBlock>> blocks;  // one object per block of this result
    q.each(s, [&](const soci::row& r) {
        std::shared_ptr<AppEntity> rec;
        for (auto kind : kinds_) {
            const auto a = kindAlias(kind);
            // The first kind with a non-null id decides the record's class. If k0_id is null and
            // k5_id is 12, the row is read as the kind with alias k5.
            if (rowread::isNull(r, a + "_id")) continue;
            if (confirmed_) {
                if (kind == TransactionKind::REWARD) {
                    auto x = std::make_shared<RewardTx>();
                    x->setReward(rowread::coin(r, a + "_reward"));
                    x->setRecipientAddress(rowread::str(r, a + "_recipient_address"));
                    readHead(*x, r);
                    rec = x;
                } else {
                    rec = readKind<TransferTx, PromoterTx, ExitPromoterTx, SlashingTx, TokenTx>(
                        kind, a, r, [&](AppEntity& e) { readHead(dynamic_cast<Transaction&>(e), r); });
                }
                auto& tx = dynamic_cast<Transaction&>(*rec);
                const int64_t blockId = rowread::i64(r, "mb_id");
                // The map creates an empty entry on first sight of a block id, and the first row
                // with that id fills it. Three transactions of one block therefore share one
                // MainBlock, which is held as const because a change would show in all of them.
                auto& block = blocks[blockId];
                if (!block) block = readBlock(r);
                tx.setBlock(block);
            } else {
                rec = readKind<UnconfirmedTransferTx, UnconfirmedPromoterTx, UnconfirmedExitPromoterTx,
                               UnconfirmedSlashingTx, UnconfirmedTokenTx>(
                    kind, a, r, [&](AppEntity& e) { readHead(dynamic_cast<UnconfirmedTransaction&>(e), r); });
            }
            break;
        }
        // This happens only with several kinds, since a single kind's inner join has already
        // dropped such rows. It also strikes when a row's kind is not in kinds_, so a mapper of
        // several kinds must cover all the rows its condition can match.
        if (!rec)
            throw DatabaseException("stored transaction " + std::to_string(rowread::i64(r, "id")) + " has no kind row");
        out.push_back(std::move(rec));
    });
    return out;
}

// Counting needs no left join: every base row has at most one kind row, and its block (a non-null foreign key),
// so neither join filters or repeats a row. A single-kind mapper keeps its kind table to count only that kind.
std::string TransactionMapper::countFrom(bool withBlocks) const {
    std::string out = std::string(" from ") + baseTable() + " t";
    // The block join is wanted only if the condition names mb; it does not change the number of
    // rows.
    if (withBlocks && confirmed_) out += " join main_block mb on mb.id = t.block_id";
    if (kinds_.size() == 1) {
        const auto a = kindAlias(kinds_.front());
        out += std::string(" join ") + kindTable(kinds_.front()) + " " + a + " on " + a + ".id = t.id";
    }
    return out;
}

int64_t TransactionMapper::count(soci::session& s, const Where& where) const {
    Query q(dialect_);
    // A condition may name any alias, so it gets the full set of joins. Without one the cheaper
    // form gives the same number.
    q.sql("select count(*)").sql(where ? fromClause() : countFrom(false));
    if (where) where(q);
    return q.count(s);
}

// For conditions on the transaction and its block only. On a mapper of several kinds the kind
// tables are not joined, so a condition naming a kind alias would fail; count accepts such a
// condition.
int64_t TransactionMapper::countInBlocks(soci::session& s, const Where& where) const {
    Query q(dialect_);
    q.sql("select count(*)").sql(countFrom(true));
    if (where) where(q);
    return q.count(s);
}

std::vector<int64_t> TransactionMapper::ids(soci::session& s, const Where& where) const {
    Query q(dialect_);
    // The full joins are kept so that the condition can name any alias and a mapper of one kind
    // returns only ids of that kind.
    q.sql("select t.id").sql(fromClause());
    if (where) where(q);
    std::vector<int64_t> out;
    q.each(s, [&](const soci::row& r) { out.push_back(rowread::i64(r, "id")); });
    return out;
}

// The kinds of the ids are not known here, so each chunk is tried against each kind table of the
// mapper: with five kinds a chunk takes six statements. The base rows go last because the kind
// rows refer to them. deleteKinded does with fewer statements when the kinds are known.
void TransactionMapper::deleteIds(soci::session& s, const std::vector<int64_t>& ids) const {
    for (const auto& chunk : chunked(ids)) {
        for (auto kind : kinds_)
            Query(dialect_).sql("delete from ").sql(kindTable(kind)).sql(" where id in ").in(chunk).exec(s);
        Query(dialect_).sql("delete from ").sql(baseTable()).sql(" where id in ").in(chunk).exec(s);
    }
}

// Collects the ids and checks the kinds in the same pass. Callers use it before they run a delete,
// so one wrong kind stops the whole call with nothing removed.
std::vector<int64_t> TransactionMapper::idsOfKinds(const std::vector<std::pair<int64_t, TransactionKind>>& rows) const {
    std::vector<int64_t> all;
    all.reserve(rows.size());
    for (const auto& [id, kind] : rows) {
        requireOwnKind(kind);
        all.push_back(id);
    }
    return all;
}

// The mapper reads and writes only the tables of its own kinds. With another kind, a delete would
// reach the base row but not the kind row that refers to it.
void TransactionMapper::requireOwnKind(TransactionKind kind) const {
    if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end()) {
        throw std::invalid_argument("transaction of another kind given to this repository");
    }
}

std::vector<int64_t> TransactionMapper::idsOfKind(const std::vector<std::pair<int64_t, TransactionKind>>& rows,
                                                  TransactionKind kind) {
    std::vector<int64_t> out;
    for (const auto& [id, k] : rows) {
        if (k == kind) out.push_back(id);
    }
    return out;
}

// Writes one named delete per kind present, separated by commas, without the leading "with" or a
// trailing comma. Two ids of the kind with alias k0 and the prefix "d" give a single part named
// dk0. Empty rows would write nothing and leave the caller's "with" without a part, so both
// callers rule that out first.
void TransactionMapper::appendKindDeletes(Query& q, const std::vector<std::pair<int64_t, TransactionKind>>& rows,
                                          const char* aliasPrefix) const {
    // The ids go as arrays (one as a plain key), so that the text depends only on the kinds present and stays
    // prepared: a block's 100-value IN lists were parsed and planned anew each time.
    bool first = true;
    for (auto kind : kinds_) {
        const auto ofKind = idsOfKind(rows, kind);
        if (ofKind.empty()) continue;
        q.sql(first ? "" : ", ").sql(aliasPrefix).sql(kindAlias(kind)).sql(" as (delete from ").sql(kindTable(kind));
        q.sql(" where id").anyOf(ofKind).sql(")");
        first = false;
    }
}

void TransactionMapper::deleteKinded(soci::session& s,
                                     const std::vector<std::pair<int64_t, TransactionKind>>& rows) const {
    const std::vector<int64_t> all = idsOfKinds(rows);
    // The named deletes run although the main delete never reads from them: PostgreSQL completes
    // data-changing parts of a "with" in any case.
    if (dialect_ == Dialect::POSTGRESQL && !all.empty()) {
        // On PostgreSQL the rows go in one statement, kind rows and base rows together: a round trip per table
        // less (the base rows' foreign keys are checked at the statement's end).
        Query q(dialect_);
        q.sql("with ");
        appendKindDeletes(q, rows, "");
        q.sql(" delete from ").sql(baseTable()).sql(" where id").anyOf(all);
        q.exec(s);
        return;
    }
    // Elsewhere the order matters: kind rows first, then the base rows they refer to. Only the
    // tables of kinds present in rows are touched.
    for (auto kind : kinds_) {
        for (const auto& chunk : chunked(idsOfKind(rows, kind)))
            Query(dialect_).sql("delete from ").sql(kindTable(kind)).sql(" where id in ").in(chunk).exec(s);
    }
    for (const auto& chunk : chunked(all))
        Query(dialect_).sql("delete from ").sql(baseTable()).sql(" where id in ").in(chunk).exec(s);
}

namespace {
// Columns of a base row, in the order appendBaseRow writes them.
const std::vector<std::string>& baseColumns(bool confirmed) {
    // As with the kind rows, values are matched by position. The lists differ in block_id, which
    // only confirmed rows have and which moves the id from second to third place.
    static const std::vector<std::string> confirmedColumns = {
        "fee", "block_id", "id", "nonce", "t_timestamp", "hash", "sender_address", "sender_key", "signature"};
    static const std::vector<std::string> pendingColumns = {
        "fee", "id", "nonce", "t_timestamp", "hash", "sender_address", "sender_key", "signature"};
    return confirmed ? confirmedColumns : pendingColumns;
}
}  // namespace

void TransactionMapper::save(soci::session& s, AppEntity& record,
                             const std::vector<std::pair<int64_t, TransactionKind>>& deleteFirst,
                             std::function<void()> saved) const {
    // A record that already has an id must replace its old rows, and the single statement below
    // only inserts, so such records go through saveAll on PostgreSQL too. On this path the saved
    // callback runs before the method returns.
    if (dialect_ != Dialect::POSTGRESQL || record.getId() != 0) {
        if (!deleteFirst.empty()) deleteKinded(s, deleteFirst);
        saveAll(s, {&record});
        if (saved) saved();
        return;
    }
    // A new record's two rows go in one statement on PostgreSQL, round trips less (the kind row's foreign key is
    // checked at the statement's end).
    const auto kind = kindOf(record, confirmed_);
    requireOwnKind(kind);
    // The statement draws the id itself, once, where saveAll draws it first: the same id, a round trip less.
    constexpr const char* kDrawn = "(select id from n)";
    std::map<std::string, int64_t> blockIds;
    Query q(dialect_);
    q.sql("with ");
    if (!deleteFirst.empty()) {
        // The deleted rows are other records': no row of the new record meets them.
        const std::vector<int64_t> all = idsOfKinds(deleteFirst);
        // The parts of one statement all see the data as it was at the start and run in no fixed
        // order, so the insert cannot count on these deletes having happened. The prefix "d" keeps
        // the names, such as dk0, apart from d, n and b.
        appendKindDeletes(q, deleteFirst, "d");
        q.sql(", d as (delete from ").sql(baseTable()).sql(" where id").anyOf(all).sql("), ");
    }
    // With one record to delete the text reads: with dk0 (its kind row), d (its base row), n (the
    // new id), b (the new base row), then the insert of the new kind row. Both inserts read the id
    // from n, so nextval is called once and the two rows get the same number.
    q.sql("n as (select nextval(").str(confirmed_ ? "trans_seq" : "un_tx_seq").sql(") as id), b as (");
    q.sql(Query::insertHead(baseTable(), baseColumns(confirmed_)));
    // The record's id is still 0, so the id's place takes the kDrawn expression. For a confirmed
    // record this call may run a query of its own on the session, to find the block, while q is
    // still being built.
    appendBaseRow(s, q, record, blockIds, kDrawn);
    q.sql(") ").sql(Query::insertHead(kindTable(kind), kindInsertColumns(kind)));
    appendKindRow(q, record, kind, 0, kDrawn);
    q.sql(" returning id");
    // Both callbacks share the id through this pointer and so do not depend on this function's
    // locals. The record, however, is captured by reference and must stay alive until the last
    // callback has run.
    auto id = std::make_shared<std::optional<int64_t>>();
    q.eachLater(
        s,
        [id](const soci::row& r) {
            if (!*id && r.get_indicator(0) != soci::i_null) *id = rowread::i64(r, std::size_t{0});
        },
        [id, &record, saved = std::move(saved)] {
            // The record keeps id 0 until the database has returned one, so a failure leaves
            // nothing to reset, unlike in saveAll. The saved callback comes after setId and can
            // rely on the new id.
            if (!*id) throw DatabaseException("no id returned for a new transaction");
            record.setId(**id);
            if (saved) saved();
        });
}

void TransactionMapper::appendKindRow(Query& q, const AppEntity& record, TransactionKind kind, int64_t id,
                                      const char* drawnId) const {
    if (confirmed_) {
        appendKindValues<TransferTx, PromoterTx, ExitPromoterTx, SlashingTx, TokenTx>(q, record, kind, id, drawnId);
    } else {
        // Without this check a pending reward would be cast to the confirmed RewardTx.
        if (kind == TransactionKind::REWARD) throw std::logic_error("rewards are never pending");
        appendKindValues<UnconfirmedTransferTx, UnconfirmedPromoterTx, UnconfirmedExitPromoterTx, UnconfirmedSlashingTx,
                         UnconfirmedTokenTx>(q, record, kind, id, drawnId);
    }
}

void TransactionMapper::appendBaseRow(soci::session& s, Query& q, const AppEntity& record,
                                      std::map<std::string, int64_t>& blockIds, const char* drawnId) const {
    const int64_t id = record.getId();
    if (confirmed_) {
        const auto& tx = dynamic_cast<const Transaction&>(record);
        // Checked before any text is added, since block_id has to name a stored block.
        if (!tx.getBlock()) throw std::invalid_argument("a confirmed transaction needs its stored main block");
        int64_t blockId = tx.getBlock()->getId();
        if (blockId == 0) {
            // The link may be a header copy taken before the block was saved: find the block by its hash.
            auto [it, inserted] = blockIds.emplace(tx.getBlock()->getHash(), 0);
            if (inserted) {
                it->second = Query(dialect_)
                                 .sql("select id from main_block where hash = ")
                                 .str(tx.getBlock()->getHash())
                                 .optLong(s)
                                 .value_or(0);
            }
            blockId = it->second;
            if (blockId == 0) throw std::invalid_argument("a confirmed transaction needs its stored main block");
        }
        q.sql("(")
            .coin(tx.getFee())
            .sql(", ")
            .i64(blockId)
            .sql(", ")
            .i64Or(id, drawnId)
            .sql(", ")
            .i64(tx.getNonce())
            .sql(", ")
            .i64(tx.getTimestamp())
            .sql(", ")
            .str(tx.getHash())
            .sql(", ")
            .str(tx.getSenderAddress())
            .sql(", ")
            .str(tx.getPublicKey())
            .sql(", ")
            .str(tx.getSignature())
            .sql(")");
    } else {
        const auto& tx = dynamic_cast<const UnconfirmedTransaction&>(record);
        q.sql("(")
            .coin(tx.getFee())
            .sql(", ")
            .i64Or(id, drawnId)
            .sql(", ")
            .i64(tx.getNonce())
            .sql(", ")
            .i64(tx.getTimestamp())
            .sql(", ")
            .str(tx.getHash())
            .sql(", ")
            .str(tx.getSenderAddress())
            .sql(", ")
            .str(tx.getPublicKey())
            .sql(", ")
            .str(tx.getSignature())
            .sql(")");
    }
}

// Stores many records with grouped inserts, mixing new ones and overwrites. The caller's session
// should be in a transaction, because the steps are separate statements and a failure halfway does
// not undo the earlier ones here.
void TransactionMapper::saveAll(soci::session& s, const std::vector<AppEntity*>& records) const {
    std::vector<TransactionKind> kindsOfRecords;
    // All records are checked before the first statement, so one of a wrong family or kind stops
    // the save with nothing changed. The kinds are kept in step with records by index.
    for (const auto* r : records) {
        const auto kind = kindOf(*r, confirmed_);
        requireOwnKind(kind);
        kindsOfRecords.push_back(kind);
    }
    // Overwrites replace both rows; new records draw their ids in one go, in list order.
    std::vector<int64_t> replaced;
    // Holds positions in records, not ids. For records with ids 0, 7 and 0, fresh becomes 0 and 2
    // and replaced becomes 7; if 21 and 22 are drawn, the first record gets 21 and the third 22.
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i]->getId() == 0)
            fresh.push_back(i);
        else
            replaced.push_back(records[i]->getId());
    }
    // This tries all of the mapper's kind tables, so an old row goes even if the record now has
    // another of these kinds.
    deleteIds(s, replaced);
    const auto ids = nextSequenceValues(s, dialect_, confirmed_ ? "trans_seq" : "un_tx_seq", fresh.size());
    // The ids are set before the inserts because both the base row and the kind row take them from
    // the record.
    for (std::size_t i = 0; i < fresh.size(); ++i) records[fresh[i]]->setId(ids[i]);
    try {
        std::map<std::string, int64_t> blockIds;
        // Base rows go in before the kind rows that refer to them. blockIds lives across all rows,
        // so each block hash is looked up at most once.
        Query::insertRows(s, dialect_, baseTable(), baseColumns(confirmed_), records.size(),
                          [&](Query& q, std::size_t i) { appendBaseRow(s, q, *records[i], blockIds); });
        // One group of inserts per kind, since each kind has its own table and columns. Records
        // keep their list order within a kind.
        for (auto kind : kinds_) {
            std::vector<const AppEntity*> ofKind;
            for (std::size_t i = 0; i < records.size(); ++i)
                if (kindsOfRecords[i] == kind) ofKind.push_back(records[i]);
            Query::insertRows(s, dialect_, kindTable(kind), kindInsertColumns(kind), ofKind.size(),
                              [&](Query& q, std::size_t i) { appendKindRow(q, *ofKind[i], kind, ofKind[i]->getId()); });
        }
    } catch (...) {
        // Only the new records are reset, so that another attempt draws ids for them again instead
        // of treating them as stored. Overwritten records keep their ids; their deleted rows
        // return only if the caller rolls back.
        for (auto i : fresh) records[i]->setId(0);
        throw;
    }
}

}  // namespace velmora
