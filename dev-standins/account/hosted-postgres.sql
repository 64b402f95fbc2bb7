-- On a real PostgreSQL, the rest of the hosted platform's shape, run by its superuser
-- supabase_admin after platform.sql: `postgres`, which applies the migrations and owns what they
-- make, is no superuser but owns the database and bypasses row level security; the REST layer logs
-- in as `authenticator` and switches to an API role for each request.
do $$
begin
  if not exists (select from pg_roles where rolname = 'postgres') then
    create role postgres login createdb createrole replication bypassrls;
    create role authenticator login noinherit;
    grant anon, authenticated, service_role to authenticator;
  end if;
  execute format('alter database %I owner to postgres', current_database());
end;
$$;

-- Tables, sequences and functions that `postgres` makes are open to the API roles until a
-- migration says otherwise, as for those of supabase_admin (platform.sql).
alter default privileges for role postgres in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on functions to anon, authenticated, service_role;

-- Extensions the platform installs up front; a migration's `create extension if not exists`
-- then finds them.
create extension pgcrypto with schema extensions;
grant usage on schema extensions to postgres with grant option;

-- `postgres` may refer to the accounts (foreign keys) and read them, nothing more here.
grant usage on schema auth to postgres;
grant select, references on auth.users to postgres;
