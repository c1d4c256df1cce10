-- A table keyed by its id gets that id as its row id (declared integer): its rows are then stored once, in the
-- table, instead of in the table and again in an index of the key, and each write touches one tree less. Every
-- such table, and every table that refers to one, is built anew with the same columns, constraints and indexes,
-- its rows going through a copy (renaming tables instead costs a parse of the whole schema per table).
-- The copies, then the old tables, those that refer to others first.
create table "account_state__v6" as select * from "account_state";
create table "genesis_block__v6" as select * from "genesis_block";
create table "main_block__v6" as select * from "main_block";
create table "promoter_state__v6" as select * from "promoter_state";
create table "receipt__v6" as select * from "receipt";
create table "seed_word__v6" as select * from "seed_word";
create table "temp_block__v6" as select * from "temp_block";
create table "transaction__v6" as select * from "transaction";
create table "transfer_tx__v6" as select * from "transfer_tx";
create table "unconfirmed_transaction__v6" as select * from "unconfirmed_transaction";
create table "unconfirmed_transfer_tx__v6" as select * from "unconfirmed_transfer_tx";
create table "token_state__v6" as select * from "token_state";
create table "token_balance_state__v6" as select * from "token_balance_state";
create table "token_tx__v6" as select * from "token_tx";
create table "unconfirmed_token_tx__v6" as select * from "unconfirmed_token_tx";
create table "faucet_drip__v6" as select * from "faucet_drip";
create table "genesis_promoter__v6" as select * from "genesis_promoter";
create table "promoter_tx__v6" as select * from "promoter_tx";
create table "exit_promoter_tx__v6" as select * from "exit_promoter_tx";
create table "reward_tx__v6" as select * from "reward_tx";
create table "slashing_tx__v6" as select * from "slashing_tx";
create table "unconfirmed_promoter_tx__v6" as select * from "unconfirmed_promoter_tx";
create table "unconfirmed_exit_promoter_tx__v6" as select * from "unconfirmed_exit_promoter_tx";
create table "unconfirmed_slashing_tx__v6" as select * from "unconfirmed_slashing_tx";
drop table "unconfirmed_slashing_tx";
drop table "unconfirmed_exit_promoter_tx";
drop table "unconfirmed_promoter_tx";
drop table "slashing_tx";
drop table "reward_tx";
drop table "exit_promoter_tx";
drop table "promoter_tx";
drop table "genesis_promoter";
drop table "faucet_drip";
drop table "unconfirmed_token_tx";
drop table "token_tx";
drop table "token_balance_state";
drop table "token_state";
drop table "unconfirmed_transfer_tx";
drop table "unconfirmed_transaction";
drop table "transfer_tx";
drop table "transaction";
drop table "temp_block";
drop table "seed_word";
drop table "receipt";
drop table "promoter_state";
drop table "main_block";
drop table "genesis_block";
drop table "account_state";
-- The new tables, those referred to first, each with its rows.
create table account_state (balance bigint not null, id integer not null, nonce bigint not null, address varchar(255) not null, hash varchar(255) not null, primary key (id));
insert into "account_state" select * from "account_state__v6";
drop table "account_state__v6";
create table genesis_block (b_timestamp bigint not null, epoch_index bigint not null, active_anchor_count integer not null, height bigint not null, id integer not null, hash varchar(255), previous_hash varchar(255), public_key varchar(255), signature varchar(255), primary key (id));
insert into "genesis_block" select * from "genesis_block__v6";
drop table "genesis_block__v6";
create table main_block (b_timestamp bigint not null, height bigint not null, id integer not null, hash varchar(255), previous_hash varchar(255), public_key varchar(255), receipt_merkle_hash varchar(255), signature varchar(255), state_merkle_hash varchar(255), transaction_merkle_hash varchar(255), primary key (id));
insert into "main_block" select * from "main_block__v6";
drop table "main_block__v6";
create table promoter_state (banned boolean not null default 0, exited boolean not null default 0, create_date bigint not null, id integer not null, address varchar(255) not null, hash varchar(255) not null, slashed_offenses TEXT, wallet_address varchar(255) not null, primary key (id));
insert into "promoter_state" select * from "promoter_state__v6";
drop table "promoter_state__v6";
create table receipt (block_id bigint not null, id integer not null, hash varchar(255) not null, result TEXT not null, transaction_hash varchar(255) not null, primary key (id));
insert into "receipt" select * from "receipt__v6";
drop table "receipt__v6";
create table seed_word (ind integer not null, id integer not null, word varchar(255) not null, primary key (id));
insert into "seed_word" select * from "seed_word__v6";
drop table "seed_word__v6";
create table temp_block (height bigint not null, id integer not null, block TEXT not null, primary key (id));
insert into "temp_block" select * from "temp_block__v6";
drop table "temp_block__v6";
create table "transaction" (fee bigint not null, block_id bigint not null, id integer not null, nonce bigint not null, t_timestamp bigint not null, hash varchar(255) not null unique, sender_address varchar(255), sender_key varchar(255) not null, signature varchar(255) not null, primary key (id),
  constraint FKapqqub7t87tdgc7yqrvgrctk6 foreign key (block_id) references main_block (id));
insert into "transaction" select * from "transaction__v6";
drop table "transaction__v6";
create table transfer_tx (amount bigint not null, id integer not null, data TEXT, recipient_address varchar(255), primary key (id),
  constraint FKl4on5v6bpw7oww9ipitrb5hjw foreign key (id) references "transaction" (id));
insert into "transfer_tx" select * from "transfer_tx__v6";
drop table "transfer_tx__v6";
create table unconfirmed_transaction (fee bigint not null, id integer not null, nonce bigint not null, t_timestamp bigint not null, hash varchar(255) not null unique, sender_address varchar(255) not null, sender_key varchar(255) not null, signature varchar(255) not null, primary key (id));
insert into "unconfirmed_transaction" select * from "unconfirmed_transaction__v6";
drop table "unconfirmed_transaction__v6";
create table unconfirmed_transfer_tx (amount bigint not null, id integer not null, data TEXT, recipient_address varchar(255), primary key (id),
  constraint FKku9a1b6v5rsamu1u83hat1woo foreign key (id) references unconfirmed_transaction (id));
insert into "unconfirmed_transfer_tx" select * from "unconfirmed_transfer_tx__v6";
drop table "unconfirmed_transfer_tx__v6";
create table token_state (cap TEXT not null, decimals integer not null, total_supply TEXT not null, id integer not null, address varchar(255) not null, hash varchar(255) not null, issuer varchar(255) not null, symbol varchar(255) not null, token_id varchar(255) not null, token_name varchar(255) not null, primary key (id));
insert into "token_state" select * from "token_state__v6";
drop table "token_state__v6";
create table token_balance_state (balance TEXT not null, id integer not null, address varchar(255) not null, hash varchar(255) not null, holder varchar(255) not null, token_id varchar(255) not null, primary key (id));
insert into "token_balance_state" select * from "token_balance_state__v6";
drop table "token_balance_state__v6";
create table token_tx (cap TEXT, decimals integer not null, op smallint not null, token_amount TEXT, id integer not null, recipient varchar(255), symbol varchar(255) not null, token_id varchar(255) not null, token_name varchar(255) not null, primary key (id),
  constraint FK_token_tx_id foreign key (id) references "transaction" (id));
insert into "token_tx" select * from "token_tx__v6";
drop table "token_tx__v6";
create table unconfirmed_token_tx (cap TEXT, decimals integer not null, op smallint not null, token_amount TEXT, id integer not null, recipient varchar(255), symbol varchar(255) not null, token_id varchar(255) not null, token_name varchar(255) not null, primary key (id),
  constraint FK_un_token_tx_id foreign key (id) references unconfirmed_transaction (id));
insert into "unconfirmed_token_tx" select * from "unconfirmed_token_tx__v6";
drop table "unconfirmed_token_tx__v6";
create table faucet_drip (id integer not null, address varchar(64) not null, ip varchar(64) not null, tx_hash varchar(128) not null, created_at bigint not null, primary key (id));
insert into "faucet_drip" select * from "faucet_drip__v6";
drop table "faucet_drip__v6";
create table genesis_promoter (genesis_id bigint not null, public_key varchar(255), key_position integer,
  constraint FK1v2ypc8byc5clluvc23y9md9t foreign key (genesis_id) references genesis_block (id));
insert into "genesis_promoter" select * from "genesis_promoter__v6";
drop table "genesis_promoter__v6";
create table promoter_tx (amount bigint not null, id integer not null, promoter_key varchar(255) not null unique, primary key (id),
  constraint FKbebg39dg9gruogbvg00uepfih foreign key (id) references "transaction" (id));
insert into "promoter_tx" select * from "promoter_tx__v6";
drop table "promoter_tx__v6";
create table exit_promoter_tx (id integer not null, promoter_key varchar(255) not null, primary key (id),
  constraint FK_exit_promoter_tx_id foreign key (id) references "transaction" (id));
insert into "exit_promoter_tx" select * from "exit_promoter_tx__v6";
drop table "exit_promoter_tx__v6";
create table reward_tx (reward bigint not null, id integer not null, recipient_address varchar(255) not null, primary key (id),
  constraint FK2ok8gjgnxiv9hmomj0vy31qcu foreign key (id) references "transaction" (id));
insert into "reward_tx" select * from "reward_tx__v6";
drop table "reward_tx__v6";
create table slashing_tx (evidence_stage integer, evidence_slot bigint, id integer not null, evidence_hash_a TEXT, evidence_hash_b TEXT, evidence_sig_a TEXT, evidence_sig_b TEXT, offender_key TEXT, primary key (id),
  constraint FKd5mb15fr27tgs9bmufvx03ksw foreign key (id) references "transaction" (id));
insert into "slashing_tx" select * from "slashing_tx__v6";
drop table "slashing_tx__v6";
create table unconfirmed_promoter_tx (amount bigint not null, id integer not null, promoter_key varchar(255) not null unique, primary key (id),
  constraint FK1w82ik2a07s9xbwolh3i72ucc foreign key (id) references unconfirmed_transaction (id));
insert into "unconfirmed_promoter_tx" select * from "unconfirmed_promoter_tx__v6";
drop table "unconfirmed_promoter_tx__v6";
create table unconfirmed_exit_promoter_tx (id integer not null, promoter_key varchar(255) not null, primary key (id),
  constraint FK_un_exit_promoter_tx_id foreign key (id) references unconfirmed_transaction (id));
insert into "unconfirmed_exit_promoter_tx" select * from "unconfirmed_exit_promoter_tx__v6";
drop table "unconfirmed_exit_promoter_tx__v6";
create table unconfirmed_slashing_tx (evidence_stage integer, evidence_slot bigint, id integer not null, evidence_hash_a TEXT, evidence_hash_b TEXT, evidence_sig_a TEXT, evidence_sig_b TEXT, offender_key TEXT, primary key (id),
  constraint FK5wlyp4xvt2anhlcyy35gi2n5w foreign key (id) references unconfirmed_transaction (id));
insert into "unconfirmed_slashing_tx" select * from "unconfirmed_slashing_tx__v6";
drop table "unconfirmed_slashing_tx__v6";
-- Their indexes.
create index idx_acc_address on account_state (address);
create index idx_genesis_height on genesis_block (height);
create index idx_genesis_epoch on genesis_block (epoch_index);
create index idx_mainblock_height on main_block (height);
create index idx_receipt_txhash on receipt (transaction_hash);
create index idx_receipt_block on receipt (block_id);
create index idx_tx_sender on "transaction" (sender_address);
create index idx_tx_block on "transaction" (block_id);
create index idx_transfer_recipient on transfer_tx (recipient_address);
create index idx_token_id on token_state (token_id);
create index idx_tokbal_token on token_balance_state (token_id);
create index idx_tokbal_holder on token_balance_state (holder);
create unique index uq_genesis_hash on genesis_block (hash);
create unique index uq_genesis_height on genesis_block (height);
create unique index uq_genesis_epoch on genesis_block (epoch_index);
create unique index uq_mainblock_hash on main_block (hash);
create unique index uq_mainblock_height on main_block (height);
create unique index uq_tempblock_height on temp_block (height);
create index idx_faucet_address on faucet_drip (address);
create index idx_faucet_ip on faucet_drip (ip);
create index idx_genesis_promoter_owner on genesis_promoter (genesis_id, key_position);
create index idx_untx_sender on unconfirmed_transaction (sender_address);
create index idx_promoter_address on promoter_state (address);
create index idx_token_address on token_state (address);
create index idx_tokbal_address on token_balance_state (address);
create index idx_mainblock_producer on main_block (public_key, height);
