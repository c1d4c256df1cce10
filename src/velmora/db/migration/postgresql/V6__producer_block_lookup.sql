-- A producer's highest main block: the validator listings look it up for every producer they show.
create index idx_mainblock_producer on main_block (public_key, height);
