-- The genesis key list is part of the block hash: record each key's position. Rows written before this
-- column existed were written in list order in one go; number them in their physical order.
alter table genesis_promoter add column key_position integer;
update genesis_promoter gp set key_position = r.rn - 1
  from (select ctid as row_ref, row_number() over (partition by genesis_id order by ctid) as rn from genesis_promoter) r
  where gp.ctid = r.row_ref;
create index idx_genesis_promoter_owner on genesis_promoter (genesis_id, key_position);

-- Pending transactions by sender: admission counts a sender's pending transactions and the nonce check reads them.
create index idx_untx_sender on unconfirmed_transaction (sender_address);
-- States by address: every state commit deletes the rows of the touched addresses in all kind tables, and
-- the stored-state lookup searches every kind table.
create index idx_promoter_address on promoter_state (address);
create index idx_token_address on token_state (address);
create index idx_tokbal_address on token_balance_state (address);
