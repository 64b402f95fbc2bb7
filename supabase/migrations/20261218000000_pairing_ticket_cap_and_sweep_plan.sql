-- Pairing tickets: the hourly cap holds at every isolation level, and a sweep batch costs what it
-- deletes.
--
-- * The cap counted an account's recent rows after an advisory lock. At read committed each
--   statement of the trigger takes a new snapshot, so the count after the lock saw the rows of the
--   inserts it had waited for. At repeatable read (or serializable) the transaction's snapshot is
--   older than the wait, so the count never saw them: 20 parallel inserts of an account all passed
--   a cap that had room for 5. Now every insert first writes its account's row in
--   pairing_ticket_makers. A second insert waits for the first to end; then at read committed it
--   counts with the first's row, and at repeatable read or serializable it fails with 40001
--   (could not serialize access due to concurrent update) rather than count without it. Nothing
--   that reads a snapshot can see a row committed after the snapshot was taken: the only
--   guarantee these levels allow is refusing, and the client's retry runs with a new snapshot
--   that counts the earlier row.
-- * The sweep's `delete … where id in (select … limit n)` planned as a hash join over a scan of
--   the whole table, so every batch read every row. The batch's row addresses now come as one
--   array, which PostgreSQL fetches directly (a TID scan): the index on expires_at finds the
--   oldest rows, and nothing else is read.

create table public.pairing_ticket_makers (
  user_id uuid primary key references auth.users (id) on delete cascade,
  last_made_at timestamptz not null
);

-- Only the trigger below writes it.
alter table public.pairing_ticket_makers enable row level security;
revoke all on public.pairing_ticket_makers from anon, authenticated;

create or replace function public.pairing_tickets_limit()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  made integer;
begin
  -- After the insert, so row level security has already held user_id to the caller.
  -- One account's inserts one at a time: the write conflicts with any other insert of the account
  -- still open (see above), which a lock alone would not at repeatable read.
  insert into public.pairing_ticket_makers (user_id, last_made_at)
    values (new.user_id, now())
    on conflict (user_id) do update set last_made_at = excluded.last_made_at;

  -- The new row counts; the limit keeps the count itself bounded whatever an account holds.
  select count(*) into made from (
    select 1 from public.pairing_tickets p
      where p.user_id = new.user_id and p.created_at > now() - interval '1 hour'
      limit 61
  ) recent;
  if made > 60 then
    raise exception 'too many pairing tickets: an account makes at most 60 an hour'
      using errcode = 'PT429', hint = 'Try again later.';
  end if;

  update public.pairing_tickets p
    set expires_at = now()
    where p.id in (
      select l.id from public.pairing_tickets l
        where l.user_id = new.user_id and l.status = 'pending' and l.expires_at > now()
        order by l.created_at desc, l.id
        offset 5
    );
  return null;
end;
$$;

-- Deletes up to batch_size rows a day past their expiry, oldest first, and returns how many.
-- Rows another transaction holds are left to the next call (no waiting, no deadlock), and so is a
-- row changed since it was picked (its address moved).
create or replace function public.pairing_tickets_sweep(batch_size integer default 5000)
returns integer
language plpgsql
security definer
set search_path = ''
as $$
declare
  gone integer;
begin
  delete from public.pairing_tickets p
    where p.ctid = any(array(
      select o.ctid from public.pairing_tickets o
        where o.expires_at < now() - interval '1 day'
        order by o.expires_at
        limit greatest(1, least(batch_size, 100000))
        for update skip locked
    ));
  get diagnostics gone = row_count;
  return gone;
end;
$$;
