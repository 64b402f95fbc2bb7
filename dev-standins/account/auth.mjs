// /auth/v1: the account endpoints the desktop app, the phone and the claim page use, answering
// the way the hosted auth service does (API version 2024-01-01 error bodies: {code, message}).
import { HttpError, bearer, readJson, send } from "./http.mjs";
import { hashPassword, hashToken, newRefreshToken, signJwt, verifyJwt, verifyPassword } from "./tokens.mjs";

// How long a used refresh token still works, so two tabs refreshing at once both succeed.
const REUSE_INTERVAL_MS = 10_000;
const EMAIL = /^[^\s@<>()",;:]+@[^\s@<>()",;:]+\.[^\s@<>()",;:]+$/;

const fail = (status, code, message, extra = {}) => new HttpError(status, { code, message, ...extra });

function userJson(row) {
  return {
    id: row.id,
    aud: "authenticated",
    role: "authenticated",
    email: row.email,
    email_confirmed_at: iso(row.created_at),
    phone: "",
    confirmed_at: iso(row.created_at),
    last_sign_in_at: iso(row.last_sign_in_at),
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: row.raw_user_meta_data ?? {},
    identities: [],
    created_at: iso(row.created_at),
    updated_at: iso(row.updated_at),
    is_anonymous: false,
  };
}

const iso = (t) => (t == null ? null : new Date(t).toISOString());

export async function createUser(svc, { email, password, data = {} }) {
  email = typeof email === "string" ? email.trim().toLowerCase() : "";
  if (!EMAIL.test(email)) throw fail(400, "validation_failed", "Unable to validate email address: invalid format");
  if (typeof password !== "string" || password.length < 6) {
    throw fail(422, "weak_password", "Password should be at least 6 characters.", {
      weak_password: { reasons: ["length"] },
    });
  }
  const meta = data !== null && typeof data === "object" && !Array.isArray(data) ? data : {};
  const hash = await hashPassword(password);
  const r = await svc.db.query(
    `insert into auth.users (email, encrypted_password, raw_user_meta_data) values ($1, $2, $3)
     on conflict (email) do nothing returning *`,
    [email, hash, JSON.stringify(meta)],
  );
  if (r.rows.length === 0) throw fail(422, "user_already_exists", "User already registered");
  return r.rows[0];
}

async function issueSession(svc, user, sessionId = null) {
  if (sessionId === null) {
    const s = await svc.db.query("insert into auth.sessions (user_id) values ($1) returning id", [user.id]);
    sessionId = s.rows[0].id;
  }
  const refresh = newRefreshToken();
  await svc.db.query("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)", [
    hashToken(refresh),
    sessionId,
  ]);
  const now = Math.floor(Date.now() / 1000);
  const exp = now + svc.tokenLifetimeSec;
  const claims = {
    iss: svc.issuer,
    aud: "authenticated",
    sub: user.id,
    email: user.email,
    phone: "",
    role: "authenticated",
    aal: "aal1",
    amr: [{ method: "password", timestamp: now }],
    session_id: sessionId,
    is_anonymous: false,
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: user.raw_user_meta_data ?? {},
    iat: now,
    exp,
  };
  return {
    access_token: signJwt(claims, svc.secret),
    token_type: "bearer",
    expires_in: svc.tokenLifetimeSec,
    expires_at: exp,
    refresh_token: refresh,
    user: userJson(user),
  };
}

async function passwordGrant(svc, body) {
  const email = typeof body?.email === "string" ? body.email.trim().toLowerCase() : "";
  const r = await svc.db.query("select * from auth.users where email = $1", [email]);
  const user = r.rows[0];
  const ok = user !== undefined && (await verifyPassword(String(body?.password ?? ""), user.encrypted_password));
  if (!ok) throw fail(400, "invalid_credentials", "Invalid login credentials");
  const u = await svc.db.query("update auth.users set last_sign_in_at = now() where id = $1 returning *", [user.id]);
  return issueSession(svc, u.rows[0]);
}

async function refreshGrant(svc, body) {
  const token = typeof body?.refresh_token === "string" ? body.refresh_token : "";
  const r = await svc.db.query(
    `select t.session_id, t.revoked_at, u.* from auth.refresh_tokens t
       join auth.sessions s on s.id = t.session_id join auth.users u on u.id = s.user_id
      where t.token_hash = $1`,
    [hashToken(token)],
  );
  const row = r.rows[0];
  if (row === undefined) throw fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  if (row.revoked_at !== null && Date.now() - new Date(row.revoked_at).getTime() > REUSE_INTERVAL_MS) {
    throw fail(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  await svc.db.query("update auth.refresh_tokens set revoked_at = coalesce(revoked_at, now()) where token_hash = $1", [
    hashToken(token),
  ]);
  return issueSession(svc, row, row.session_id);
}

// The caller's claims and user row from the bearer token; the session must still exist.
async function caller(svc, req) {
  const token = bearer(req);
  if (token === null || token === svc.publishableKey) {
    throw fail(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  const claims = verifyJwt(token, svc.secret);
  if (claims instanceof Error) throw fail(403, "bad_jwt", `invalid JWT: unable to parse or verify signature, ${claims.message}`);
  const s = await svc.db.query(
    "select u.* from auth.sessions s join auth.users u on u.id = s.user_id where s.id = $1 and u.id = $2",
    [claims.session_id ?? null, claims.sub ?? null],
  );
  if (s.rows.length === 0) throw fail(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  return { claims, user: s.rows[0] };
}

async function updateUser(svc, req, body) {
  const { user } = await caller(svc, req);
  let row = user;
  if (body?.data !== undefined) {
    if (body.data === null || typeof body.data !== "object" || Array.isArray(body.data)) {
      throw fail(400, "validation_failed", "data must be an object");
    }
    const r = await svc.db.query(
      "update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now() where id = $1 returning *",
      [user.id, JSON.stringify(body.data)],
    );
    row = r.rows[0];
  }
  if (body?.password !== undefined) {
    if (typeof body.password !== "string" || body.password.length < 6) {
      throw fail(422, "weak_password", "Password should be at least 6 characters.", { weak_password: { reasons: ["length"] } });
    }
    const r = await svc.db.query(
      "update auth.users set encrypted_password = $2, updated_at = now() where id = $1 returning *",
      [user.id, await hashPassword(body.password)],
    );
    row = r.rows[0];
  }
  return userJson(row);
}

async function logout(svc, req, scope) {
  const { claims } = await caller(svc, req);
  if (scope === "global") {
    await svc.db.query("delete from auth.sessions where user_id = $1", [claims.sub]);
  } else if (scope === "others") {
    await svc.db.query("delete from auth.sessions where user_id = $1 and id <> $2", [claims.sub, claims.session_id]);
  } else {
    await svc.db.query("delete from auth.sessions where id = $1", [claims.session_id]);
  }
}

export async function handleAuth(svc, req, res, url) {
  const route = `${req.method} ${url.pathname.slice("/auth/v1".length)}`;
  const shape = (m) => ({ code: "bad_json", message: m });
  switch (route) {
    case "GET /health":
      return send(res, 200, { version: "tavelune-account-service", name: "GoTrue" });
    case "GET /settings":
      return send(res, 200, { external: { email: true }, disable_signup: false, mailer_autoconfirm: true });
    case "POST /token": {
      const body = await readJson(req, { shape });
      const grant = url.searchParams.get("grant_type");
      if (grant === "password") return send(res, 200, await passwordGrant(svc, body));
      if (grant === "refresh_token") return send(res, 200, await refreshGrant(svc, body));
      throw fail(400, "validation_failed", "unsupported_grant_type");
    }
    case "POST /signup": {
      const body = await readJson(req, { shape });
      const user = await createUser(svc, { email: body?.email, password: body?.password, data: body?.data });
      return send(res, 200, await issueSession(svc, user));
    }
    case "GET /user":
      return send(res, 200, userJson((await caller(svc, req)).user));
    case "PUT /user":
      return send(res, 200, await updateUser(svc, req, await readJson(req, { shape })));
    case "POST /logout":
      await readJson(req, { shape });
      await logout(svc, req, url.searchParams.get("scope") ?? "global");
      return send(res, 204);
    default:
      throw fail(404, "not_found", "Not Found");
  }
}
