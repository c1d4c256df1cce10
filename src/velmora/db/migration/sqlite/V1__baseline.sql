-- SQLite form of the baseline. Sequences are rows of velmora_sequence (last value drawn); coin amounts are
-- integer units of 10^-8 in bigint columns (SOCI reads "INTEGER" columns as 32-bit); foreign keys are declared with their tables (SQLite cannot add them later).
create table velmora_sequence (name varchar(64) not null, last_value bigint not null, primary key (name));
insert into velmora_sequence (name, last_value) values ('block_seq', 0);
insert into velmora_sequence (name, last_value) values ('receipt_seq', 0);
insert into velmora_sequence (name, last_value) values ('seed_word_seq', 0);
insert into velmora_sequence (name, last_value) values ('state_seq', 0);
insert into velmora_sequence (name, last_value) values ('temp_block_seq', 0);
insert into velmora_sequence (name, last_value) values ('trans_seq', 0);
insert into velmora_sequence (name, last_value) values ('un_tx_seq', 0);

create table account_state (balance bigint not null, id bigint not null, nonce bigint not null, address varchar(255) not null, hash varchar(255) not null, primary key (id));
create table genesis_promoter (genesis_id bigint not null, public_key varchar(255),
  constraint FK1v2ypc8byc5clluvc23y9md9t foreign key (genesis_id) references genesis_block (id));
create table genesis_block (b_timestamp bigint not null, epoch_index bigint not null, active_anchor_count integer not null, height bigint not null, id bigint not null, hash varchar(255), previous_hash varchar(255), public_key varchar(255), signature varchar(255), primary key (id));
create table main_block (b_timestamp bigint not null, height bigint not null, id bigint not null, hash varchar(255), previous_hash varchar(255), public_key varchar(255), receipt_merkle_hash varchar(255), signature varchar(255), state_merkle_hash varchar(255), transaction_merkle_hash varchar(255), primary key (id));
create table promoter_state (banned boolean not null default 0, exited boolean not null default 0, create_date bigint not null, id bigint not null, address varchar(255) not null, hash varchar(255) not null, slashed_offenses TEXT, wallet_address varchar(255) not null, primary key (id));
create table promoter_tx (amount bigint not null, id bigint not null, promoter_key varchar(255) not null unique, primary key (id),
  constraint FKbebg39dg9gruogbvg00uepfih foreign key (id) references "transaction" (id));
create table exit_promoter_tx (id bigint not null, promoter_key varchar(255) not null, primary key (id),
  constraint FK_exit_promoter_tx_id foreign key (id) references "transaction" (id));
create table receipt (block_id bigint not null, id bigint not null, hash varchar(255) not null, result TEXT not null, transaction_hash varchar(255) not null, primary key (id));
create table reward_tx (reward bigint not null, id bigint not null, recipient_address varchar(255) not null, primary key (id),
  constraint FK2ok8gjgnxiv9hmomj0vy31qcu foreign key (id) references "transaction" (id));
create table seed_word (ind integer not null, id bigint not null, word varchar(255) not null, primary key (id));
create table slashing_tx (evidence_stage integer, evidence_slot bigint, id bigint not null, evidence_hash_a TEXT, evidence_hash_b TEXT, evidence_sig_a TEXT, evidence_sig_b TEXT, offender_key TEXT, primary key (id),
  constraint FKd5mb15fr27tgs9bmufvx03ksw foreign key (id) references "transaction" (id));
create table temp_block (height bigint not null, id bigint not null, block TEXT not null, primary key (id));
create table "transaction" (fee bigint not null, block_id bigint not null, id bigint not null, nonce bigint not null, t_timestamp bigint not null, hash varchar(255) not null unique, sender_address varchar(255), sender_key varchar(255) not null, signature varchar(255) not null, primary key (id),
  constraint FKapqqub7t87tdgc7yqrvgrctk6 foreign key (block_id) references main_block (id));
create table transfer_tx (amount bigint not null, id bigint not null, data TEXT, recipient_address varchar(255), primary key (id),
  constraint FKl4on5v6bpw7oww9ipitrb5hjw foreign key (id) references "transaction" (id));
create table unconfirmed_promoter_tx (amount bigint not null, id bigint not null, promoter_key varchar(255) not null unique, primary key (id),
  constraint FK1w82ik2a07s9xbwolh3i72ucc foreign key (id) references unconfirmed_transaction (id));
create table unconfirmed_exit_promoter_tx (id bigint not null, promoter_key varchar(255) not null, primary key (id),
  constraint FK_un_exit_promoter_tx_id foreign key (id) references unconfirmed_transaction (id));
create table unconfirmed_slashing_tx (evidence_stage integer, evidence_slot bigint, id bigint not null, evidence_hash_a TEXT, evidence_hash_b TEXT, evidence_sig_a TEXT, evidence_sig_b TEXT, offender_key TEXT, primary key (id),
  constraint FK5wlyp4xvt2anhlcyy35gi2n5w foreign key (id) references unconfirmed_transaction (id));
create table unconfirmed_transaction (fee bigint not null, id bigint not null, nonce bigint not null, t_timestamp bigint not null, hash varchar(255) not null unique, sender_address varchar(255) not null, sender_key varchar(255) not null, signature varchar(255) not null, primary key (id));
create table unconfirmed_transfer_tx (amount bigint not null, id bigint not null, data TEXT, recipient_address varchar(255), primary key (id),
  constraint FKku9a1b6v5rsamu1u83hat1woo foreign key (id) references unconfirmed_transaction (id));

create index idx_acc_address on account_state (address);
create index idx_genesis_height on genesis_block (height);
create index idx_genesis_epoch on genesis_block (epoch_index);
create index idx_mainblock_height on main_block (height);
create index idx_receipt_txhash on receipt (transaction_hash);
create index idx_receipt_block on receipt (block_id);
create index idx_tx_sender on "transaction" (sender_address);
create index idx_tx_block on "transaction" (block_id);
create index idx_transfer_recipient on transfer_tx (recipient_address);
