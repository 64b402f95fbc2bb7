-- Pairing tickets: a cap on how many rows an account makes in an hour, and clean-up off the
-- request path.
--
-- Only live tickets were bounded (5 per account), so an account could add rows without end, and
-- the next insert of any account deleted everyone's rows a day past expiry inside its own request
-- (its time grew with the whole backlog). Now:
--
-- * An account makes at most 60 tickets in any hour. The desktop app makes one about every five
--   minutes while its code is on screen, plus one after each phone joins: some 12 an hour, so 60
--   covers a few desktops and a browser tab of one account. Past the cap an insert is refused with
--   PT429 (HTTP 429 Too Many Requests), which the panel shows as its own message; the account can
--   make tickets again as the hour rolls on. Rows an account can hold are then bounded too: what
--   it made in the day of grace plus the hours before.
-- * An insert touches only its own account's rows. Old rows are deleted by
--   pairing_tickets_sweep(), at most one batch a call, from a scheduled job: pg_cron where the
--   database offers it (the hosted platform), a timer in the local stand-in.

create index pairing_tickets_user_created_idx on public.pairing_tickets (user_id, created_at);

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
  -- One account's inserts one at a time, or two at once could both stay under the caps.
  perform pg_advisory_xact_lock(hashtextextended('pairing_tickets:' || new.user_id::text, 0));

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
-- Rows another transaction holds are left to the next call (no waiting, no deadlock).
create function public.pairing_tickets_sweep(batch_size integer default 5000)
returns integer
language plpgsql
security definer
set search_path = ''
as $$
declare
  gone integer;
begin
  delete from public.pairing_tickets p
    where p.id in (
      select o.id from public.pairing_tickets o
        where o.expires_at < now() - interval '1 day'
        order by o.expires_at
        limit greatest(1, least(batch_size, 100000))
        for update skip locked
    );
  get diagnostics gone = row_count;
  return gone;
end;
$$;

revoke all on function public.pairing_tickets_sweep(integer) from public, anon, authenticated;

-- Every minute where pg_cron exists: up to 50 000 rows, three million an hour, more than 10^5
-- desktops make with their codes on screen all day. pg_cron can be created only by a superuser
-- (the hosted platform does it for `postgres`) and only in the database its server settings name;
-- elsewhere the file still applies and says how to run the sweep instead.
do $$
begin
  create extension if not exists pg_cron;
  perform cron.schedule('pairing-tickets-sweep', '* * * * *', 'select public.pairing_tickets_sweep(50000)');
exception when others then
  raise warning 'pairing tickets sweep not scheduled: %', sqlerrm
    using hint = 'Without pg_cron here, run "select public.pairing_tickets_sweep(50000)" every minute '
      'as postgres or service_role from another scheduler, or old tickets are never deleted.';
end;
$$;
