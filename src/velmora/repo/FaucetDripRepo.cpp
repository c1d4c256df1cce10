/*
 * Stores faucet payouts and finds the latest one for an address or an IP. Both finders go through
 * latest(), which differs only in the column compared. save() checks text lengths before it opens
 * a transaction, then replaces or inserts the row.
 */
#include "velmora/repo/FaucetDripRepo.h"

#include <soci/soci.h>

#include "velmora/db/DatabaseException.h"

namespace velmora {

// `column` is spliced into the SQL as text, so it must stay a fixed name chosen by this class;
// `value` is appended through str(). Of two drips with the same created_at, say ids 4 and 5, the
// higher id 5 is returned. Null means no match.
FaucetDripRepo::Ptr FaucetDripRepo::latest(const char* column, const std::string& value) const {
    return read([&](soci::session& s) {
        Query q = query();
        q.sql("select d.id, d.address, d.ip, d.tx_hash, d.created_at from faucet_drip d where d.")
            .sql(column)
            .sql(" = ")
            .str(value)
            .sql(" order by d.created_at desc, d.id desc")
            .limitOffset(1, 0);
        Ptr out;
        q.each(s, [&](const soci::row& r) {
            out = std::make_shared<FaucetDrip>(rowread::str(r, "address"), rowread::str(r, "ip"),
                                               rowread::str(r, "tx_hash"), rowread::i64(r, "created_at"));
            out->setId(rowread::i64(r, "id"));
        });
        return out;
    });
}

FaucetDripRepo::Ptr FaucetDripRepo::findFirstByAddressOrderByCreatedAtDesc(const std::string& address) const {
    return latest("address", address);
}

FaucetDripRepo::Ptr FaucetDripRepo::findFirstByIpOrderByCreatedAtDesc(const std::string& ip) const {
    return latest("ip", ip);
}

FaucetDrip& FaucetDripRepo::save(FaucetDrip& drip) const {
    // size() counts bytes, so a multi-byte character uses up more than one unit of the limit.
    if (drip.getAddress().size() > FaucetDrip::kMaxAddress)
        throw DatabaseException("faucet_drip.address longer than 64");
    if (drip.getIp().size() > FaucetDrip::kMaxIp) throw DatabaseException("faucet_drip.ip longer than 64");
    if (drip.getTxHash().size() > FaucetDrip::kMaxTxHash)
        throw DatabaseException("faucet_drip.tx_hash longer than 128");
    write([&](soci::session& s) {
        // Remembered before the id is set, because afterwards a new drip can no longer be told
        // from a stored one.
        const bool fresh = drip.getId() == 0;
        if (fresh) {
            drip.setId(nextSequenceValue(s, dialect(), "faucet_drip_seq"));
        } else {
            // An existing drip is replaced by delete and insert under the same id, which also
            // works when no such row exists.
            query().sql("delete from faucet_drip where id = ").i64(drip.getId()).exec(s);
        }
        try {
            query()
                .sql("insert into faucet_drip (id, address, ip, tx_hash, created_at) values (")
                .i64(drip.getId())
                .sql(", ")
                .str(drip.getAddress())
                .sql(", ")
                .str(drip.getIp())
                .sql(", ")
                .str(drip.getTxHash())
                .sql(", ")
                .i64(drip.getCreatedAt())
                .sql(")")
                .exec(s);
        } catch (...) {
            // Only an id drawn in this call is taken back; a drip that came with its own id keeps
            // it.
            if (fresh) drip.setId(0);
            throw;
        }
    });
    return drip;
}

}  // namespace velmora
