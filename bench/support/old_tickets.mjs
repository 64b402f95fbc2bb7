// The statement the ticket benches fill a table with: $2 tickets of account $1, one a second,
// the newest of a million still weeks past its expiry (the sweep's day of grace long over).
// Run with the table's triggers off, as earlier inserts would have left them.
export const INSERT_OLD_TICKETS = `insert into public.pairing_tickets (user_id, created_at, expires_at)
  select $1::uuid, now() - interval '30 days' + make_interval(secs => s), now() - interval '30 days' + make_interval(secs => s + 300)
    from generate_series(1, $2::int) s`;
