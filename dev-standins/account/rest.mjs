// /rest/v1: the part of the hosted REST layer (PostgREST) the app and the phone use: read and
// insert on the public tables and calls of public functions, each request one transaction under
// the caller's role. Names from the request are checked against the schema and quoted; values
// only ever travel as parameters.
import { API_ROLES, asCaller, ident } from "./db.mjs";
import { HttpError, bearer, readJson, send } from "./http.mjs";
import { verifyJwt } from "./tokens.mjs";

const pgrst = (status, code, message, details = null, hint = null) =>
  new HttpError(status, { code, message, details, hint });

// PostgREST's mapping from SQLSTATE to HTTP status, for the codes this schema can raise.
function statusForSqlState(code, role) {
  if (/^PT\d{3}$/.test(code)) return Number(code.slice(2));
  if (code === "42501") return role === "anon" ? 401 : 403;
  if (code === "23505" || code === "23503") return 409;
  if (code === "42883" || code === "42P01") return 404;
  if (code === "P0001" || code?.startsWith("22") || code?.startsWith("23") || code === "42703") return 400;
  return 500;
}

export function postgresError(e, role) {
  if (e instanceof HttpError || typeof e?.code !== "string") return e;
  return pgrst(statusForSqlState(e.code, role), e.code, e.message, e.detail ?? null, e.hint ?? null);
}

// The role and claims a request runs with: a valid access token's, else anon.
function callerOf(svc, req) {
  const token = bearer(req);
  if (token === null || token === svc.publishableKey) return { role: "anon", claims: { role: "anon" } };
  const claims = verifyJwt(token, svc.secret);
  if (claims instanceof Error) {
    const code = claims.message === "token has expired" ? "PGRST303" : "PGRST301";
    throw pgrst(401, code, claims.message === "token has expired" ? "JWT expired" : "JWT could not be decoded");
  }
  if (!API_ROLES.has(claims.role)) throw pgrst(401, "PGRST301", "JWT role is not allowed");
  return { role: claims.role, claims };
}

const wantsObject = (req) => String(req.headers.accept ?? "").includes("application/vnd.pgrst.object+json");
const wantsRepresentation = (req) => /return=representation/.test(String(req.headers.prefer ?? ""));

function checkColumn(table, columns, name) {
  if (!columns.includes(name)) {
    throw pgrst(400, "42703", `column ${table}.${name} does not exist`);
  }
  return ident(name);
}

function selectList(table, columns, param) {
  if (param === null || param.trim() === "" || param.trim() === "*") return "*";
  return param
    .split(",")
    .map((c) => c.trim())
    .map((c) => {
      if (!/^[a-z_][a-z0-9_]*$/.test(c)) throw pgrst(400, "PGRST100", `"failed to parse select parameter (${param})"`);
      return checkColumn(table, columns, c);
    })
    .join(", ");
}

const RESERVED = new Set(["select", "columns", "order", "limit", "offset", "on_conflict", "apikey"]);
const OPERATORS = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" };

// `col=op.value` filters, all of them ANDed.
function whereClause(table, columns, params, values) {
  const terms = [];
  for (const [key, raw] of params) {
    if (RESERVED.has(key)) continue;
    const col = checkColumn(table, columns, key);
    const dot = raw.indexOf(".");
    const op = dot < 0 ? "" : raw.slice(0, dot);
    const value = dot < 0 ? "" : raw.slice(dot + 1);
    if (op === "is" && ["null", "true", "false"].includes(value)) {
      terms.push(`${col} is ${value}`);
    } else if (Object.hasOwn(OPERATORS, op)) {
      values.push(value);
      terms.push(`${col} ${OPERATORS[op]} $${values.length}`);
    } else {
      throw pgrst(400, "PGRST100", `"failed to parse filter (${raw})" (line 1, column 1)`);
    }
  }
  return terms.length === 0 ? "" : ` where ${terms.join(" and ")}`;
}

function limitClause(params) {
  const limit = params.get("limit");
  if (limit === null) return "";
  if (!/^\d{1,9}$/.test(limit)) throw pgrst(400, "PGRST100", `"failed to parse limit (${limit})"`);
  return ` limit ${Number(limit)}`;
}

function answerRows(req, res, status, rows, headers = {}) {
  if (wantsObject(req)) {
    if (rows.length !== 1) {
      throw pgrst(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${rows.length} rows`);
    }
    return send(res, status, rows[0], headers);
  }
  return send(res, status, rows, headers);
}

const paramValue = (v) => (v === null || v === undefined ? null : typeof v === "object" ? JSON.stringify(v) : String(v));

async function insertRows(tx, table, columns, body, returning) {
  const items = Array.isArray(body) ? body : [body];
  if (items.some((i) => i === null || typeof i !== "object" || Array.isArray(i))) {
    throw pgrst(400, "PGRST102", "All object keys must match");
  }
  const names = [...new Set(items.flatMap((i) => Object.keys(i)))];
  for (const n of names) {
    if (!columns.includes(n)) {
      throw pgrst(400, "PGRST204", `Could not find the '${n}' column of '${table}' in the schema cache`);
    }
  }
  const out = [];
  if (names.length === 0) {
    for (let i = 0; i < items.length; i++) {
      out.push(...(await tx.query(`insert into public.${ident(table)} default values returning ${returning}`)).rows);
    }
    return out;
  }
  const values = [];
  const tuples = items.map((item) => "(" + names.map((n) => (values.push(paramValue(item[n])), `$${values.length}`)).join(", ") + ")");
  const sql = `insert into public.${ident(table)} (${names.map(ident).join(", ")}) values ${tuples.join(", ")} returning ${returning}`;
  return (await tx.query(sql, values)).rows;
}

async function callFunction(tx, name, argNames, body) {
  if (body === null || typeof body !== "object" || Array.isArray(body)) {
    throw pgrst(400, "PGRST102", "Function arguments must be a JSON object");
  }
  const given = Object.keys(body);
  const unknown = given.filter((a) => !argNames.includes(a));
  if (unknown.length > 0) {
    throw pgrst(404, "PGRST202", `Could not find the function public.${name}(${given.join(", ")}) in the schema cache`);
  }
  const values = given.map((a) => paramValue(body[a]));
  const args = given.map((a, i) => `${ident(a)} => $${i + 1}`).join(", ");
  const r = await tx.query(`select public.${ident(name)}(${args}) as result`, values);
  return r.rows[0]?.result ?? null;
}

export async function handleRest(svc, req, res, url, hooks = {}) {
  const path = url.pathname.slice("/rest/v1/".length);
  const who = callerOf(svc, req);
  const { tables, functions } = svc.schema;
  try {
    if (path.startsWith("rpc/")) {
      const name = path.slice(4);
      if (req.method !== "POST") throw pgrst(405, "PGRST101", "Only GET and POST verbs are allowed for functions");
      if (!functions.has(name)) throw pgrst(404, "PGRST202", `Could not find the function public.${name} in the schema cache`);
      const body = await readJson(req, { shape: (m) => ({ code: "PGRST102", message: m, details: null, hint: null }) });
      const result = await asCaller(svc.db, who, (tx) => callFunction(tx, name, functions.get(name), body));
      return send(res, 200, result);
    }
    const table = path;
    const columns = tables.get(table);
    if (columns === undefined) {
      throw pgrst(404, "PGRST205", `Could not find the table 'public.${table}' in the schema cache`);
    }
    const select = selectList(table, columns, url.searchParams.get("select"));
    if (req.method === "GET" || req.method === "HEAD") {
      await hooks.beforeRead?.(table);
      const values = [];
      const sql = `select ${select} from public.${ident(table)}${whereClause(table, columns, url.searchParams, values)}${limitClause(url.searchParams)}`;
      const rows = await asCaller(svc.db, who, async (tx) => (await tx.query(sql, values)).rows);
      const range = rows.length === 0 ? "*/*" : `0-${rows.length - 1}/*`;
      return answerRows(req, res, 200, rows.map(jsonRow), { "Content-Range": range });
    }
    if (req.method === "POST") {
      const body = await readJson(req, { shape: (m) => ({ code: "PGRST102", message: m, details: null, hint: null }) });
      await hooks.beforeInsert?.(table);
      const representation = wantsRepresentation(req);
      const rows = await asCaller(svc.db, who, async (tx) => {
        let inserted = await insertRows(tx, table, columns, body, representation ? select : "1 as inserted");
        if (hooks.afterInsert) inserted = await hooks.afterInsert(table, tx, inserted, select);
        // An object answer of anything but one row rolls the insert back, as PostgREST does.
        if (representation && wantsObject(req) && inserted.length !== 1) {
          throw pgrst(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${inserted.length} rows`);
        }
        return inserted;
      });
      if (!representation) return send(res, 201, undefined, { "Content-Range": "*/*" });
      return answerRows(req, res, 201, rows.map(jsonRow), { "Content-Range": "*/*" });
    }
    throw pgrst(405, "PGRST117", `Unsupported HTTP method: ${req.method}`);
  } catch (e) {
    throw postgresError(e, who.role);
  }
}

// Timestamps as PostgREST writes them (ISO 8601).
function jsonRow(row) {
  const out = {};
  for (const [k, v] of Object.entries(row)) out[k] = v instanceof Date ? v.toISOString() : v;
  return out;
}
