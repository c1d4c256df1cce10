insert into velmora_sequence (name, last_value) values ('faucet_drip_seq', 0);
create table faucet_drip (id bigint not null, address varchar(64) not null, ip varchar(64) not null, tx_hash varchar(128) not null, created_at bigint not null, primary key (id));
create index idx_faucet_address on faucet_drip (address);
create index idx_faucet_ip on faucet_drip (ip);
