-- Token amounts are canonical decimal TEXT (up to 39 digits do not fit an SQLite integer).
create table token_state (cap TEXT not null, decimals integer not null, total_supply TEXT not null, id bigint not null, address varchar(255) not null, hash varchar(255) not null, issuer varchar(255) not null, symbol varchar(255) not null, token_id varchar(255) not null, token_name varchar(255) not null, primary key (id));
create table token_balance_state (balance TEXT not null, id bigint not null, address varchar(255) not null, hash varchar(255) not null, holder varchar(255) not null, token_id varchar(255) not null, primary key (id));
create table token_tx (cap TEXT, decimals integer not null, op smallint not null, token_amount TEXT, id bigint not null, recipient varchar(255), symbol varchar(255) not null, token_id varchar(255) not null, token_name varchar(255) not null, primary key (id),
  constraint FK_token_tx_id foreign key (id) references "transaction" (id));
create table unconfirmed_token_tx (cap TEXT, decimals integer not null, op smallint not null, token_amount TEXT, id bigint not null, recipient varchar(255), symbol varchar(255) not null, token_id varchar(255) not null, token_name varchar(255) not null, primary key (id),
  constraint FK_un_token_tx_id foreign key (id) references unconfirmed_transaction (id));

create index idx_token_id on token_state (token_id);
create index idx_tokbal_token on token_balance_state (token_id);
create index idx_tokbal_holder on token_balance_state (holder);
