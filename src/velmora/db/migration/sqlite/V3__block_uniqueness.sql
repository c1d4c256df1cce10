-- Keep the oldest row of every genesis hash: promoter rows of the duplicates first, then the duplicates.
delete from genesis_promoter where genesis_id in (select g.id from genesis_block g where g.id <> (select min(g2.id) from genesis_block g2 where g2.hash = g.hash));
delete from genesis_block where id <> (select min(g2.id) from genesis_block g2 where g2.hash = genesis_block.hash);
-- Staged rows may repeat heights; the catch-up refetches what it needs.
delete from temp_block;

create unique index uq_genesis_hash on genesis_block (hash);
create unique index uq_genesis_height on genesis_block (height);
create unique index uq_genesis_epoch on genesis_block (epoch_index);
create unique index uq_mainblock_hash on main_block (hash);
create unique index uq_mainblock_height on main_block (height);
create unique index uq_tempblock_height on temp_block (height);
