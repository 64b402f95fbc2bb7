-- Pairing tickets: short-lived, single-use codes that the desktop app shows as its login QR code
-- and the phone redeems under its own sign-in to the same account.
--
-- A ticket lives 5 minutes. The desktop app replaces it a few seconds before it expires, so the
-- lifetime only bounds how long a photographed code stays useful.

create extension if not exists pgcrypto with schema extensions;

create table public.pairing_tickets (
  -- 144 random bits, URL-safe base64 (24 characters): short enough for a small QR code,
  -- far too many to guess.
  id text primary key
    default translate(encode(extensions.gen_random_bytes(18), 'base64'), '+/', '-_'),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null default now() + interval '5 minutes',
  status text not null default 'pending' check (status in ('pending', 'redeemed')),
  device_label text check (char_length(device_label) <= 64),
  redeemed_at timestamptz
);

create index pairing_tickets_user_id_idx on public.pairing_tickets (user_id);

alter table public.pairing_tickets enable row level security;

create policy "accounts read their own tickets"
  on public.pairing_tickets for select to authenticated
  using (user_id = (select auth.uid()));

create policy "accounts create tickets for themselves"
  on public.pairing_tickets for insert to authenticated
  with check (user_id = (select auth.uid()));

-- The platform grants everything on new tables to the API roles; take it back and give only
-- what the app needs. Of the columns, an insert may name only user_id (and the policy above
-- holds it to the caller): identity, lifetime and status always come from the defaults.
-- Tickets change only through redeem_pairing_ticket.
revoke all on public.pairing_tickets from anon, authenticated;
grant select on public.pairing_tickets to authenticated;
grant insert (user_id) on public.pairing_tickets to authenticated;

-- The phone's side: redeem a live pending ticket of the signed-in account, once.
-- Errors carry PostgREST's PTxxx codes, so the HTTP status says what went wrong:
-- 404 no such ticket (or another account's), 409 already redeemed, 410 expired.
create function public.redeem_pairing_ticket(ticket_id text, device_label text default null)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  t public.pairing_tickets%rowtype;
  label text := nullif(btrim(left(redeem_pairing_ticket.device_label, 64)), '');
begin
  if auth.uid() is null then
    raise exception 'sign in to redeem a pairing ticket' using errcode = '42501';
  end if;

  select * into t from public.pairing_tickets p
    where p.id = redeem_pairing_ticket.ticket_id
    for update;

  -- Another account's ticket reads exactly like a missing one.
  if not found or t.user_id <> auth.uid() then
    raise exception 'pairing ticket not found' using errcode = 'PT404';
  end if;
  if t.status <> 'pending' then
    raise exception 'pairing ticket already redeemed' using errcode = 'PT409';
  end if;
  if t.expires_at <= now() then
    raise exception 'pairing ticket expired' using errcode = 'PT410';
  end if;

  update public.pairing_tickets p
    set status = 'redeemed', device_label = label, redeemed_at = now()
    where p.id = t.id;

  return jsonb_build_object('id', t.id, 'status', 'redeemed', 'device_label', label);
end;
$$;

revoke all on function public.redeem_pairing_ticket(text, text) from public, anon, authenticated;
grant execute on function public.redeem_pairing_ticket(text, text) to authenticated;
