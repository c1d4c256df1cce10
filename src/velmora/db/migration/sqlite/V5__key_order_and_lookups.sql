-- The genesis key list is part of the block hash: record each key's position. Rows written before this
-- column existed were written in list order; number them in insertion (rowid) order.
alter table genesis_promoter add column key_position integer;
update genesis_promoter set key_position = (select count(*) from genesis_promoter g2 where g2.genesis_id = genesis_promoter.genesis_id and g2.rowid < genesis_promoter.rowid);
create index idx_genesis_promoter_owner on genesis_promoter (genesis_id, key_position);

-- Pending transactions by sender: admission counts a sender's pending transactions and the nonce check reads them.
create index idx_untx_sender on unconfirmed_transaction (sender_address);
-- States by address: every state commit deletes the rows of the touched addresses in all kind tables, and
-- the stored-state lookup searches every kind table.
create index idx_promoter_address on promoter_state (address);
create index idx_token_address on token_state (address);
create index idx_tokbal_address on token_balance_state (address);
