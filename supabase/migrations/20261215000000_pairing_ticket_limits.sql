-- Bounds on pairing tickets: an account holds at most 5 live tickets, and rows a day past their
-- expiry are deleted.
--
-- The desktop app keeps one current ticket and replaces it before it expires; a second desktop
-- (or serve mode) signed in to the same account keeps its own, and the one just replaced should
-- stay good for the few seconds a phone may still be scanning it. Five covers that with room to
-- spare while a runaway or stolen session can hold no more than five codes that sign a phone in.
-- A new ticket past the cap expires the account's oldest live ones, so a working app never fails
-- to make one.
--
-- Clean-up runs on insert, so it needs no scheduler; a hosted project may run the same delete
-- from a scheduled job instead. A day's grace keeps recent tickets for looking into a report.

create index pairing_tickets_expires_at_idx on public.pairing_tickets (expires_at);

create function public.pairing_tickets_limit()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  -- After the insert, so row level security has already held user_id to the caller.
  -- One account's inserts one at a time, or two at once could both stay under the cap.
  perform pg_advisory_xact_lock(hashtextextended('pairing_tickets:' || new.user_id::text, 0));

  update public.pairing_tickets p
    set expires_at = now()
    where p.id in (
      select l.id from public.pairing_tickets l
        where l.user_id = new.user_id and l.status = 'pending' and l.expires_at > now()
        order by l.created_at desc, l.id
        offset 5
    );

  -- Rows another transaction is deleting are left to the next insert (no waiting, no deadlock).
  delete from public.pairing_tickets p
    where p.id in (
      select o.id from public.pairing_tickets o
        where o.expires_at < now() - interval '1 day'
        for update skip locked
    );
  return null;
end;
$$;

revoke all on function public.pairing_tickets_limit() from public, anon, authenticated;

create trigger pairing_tickets_limit
  after insert on public.pairing_tickets
  for each row execute function public.pairing_tickets_limit();
