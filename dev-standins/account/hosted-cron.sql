-- pg_cron as the hosted platform leaves it once enabled: created by supabase_admin in the database
-- `postgres` (the one the server's cron.database_name names), its schema and functions handed on
-- to `postgres`, so a migration's `create extension if not exists pg_cron` finds it and
-- cron.schedule works for `postgres`.
create extension pg_cron with schema pg_catalog;
grant usage on schema cron to postgres with grant option;
grant all on all tables in schema cron to postgres with grant option;
grant all on all sequences in schema cron to postgres with grant option;
grant all on all functions in schema cron to postgres with grant option;
