// Small HTTP helpers shared by the service's routes: bodies, JSON answers and CORS.

export const API_VERSION = "2024-01-01";
const MAX_BODY = 1 << 20;

export class HttpError extends Error {
  constructor(status, body, headers = {}) {
    super(typeof body?.message === "string" ? body.message : `HTTP ${status}`);
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, { message: "request body too large" }));
        req.destroy();
      } else chunks.push(c);
    });
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

// The body as JSON; an empty body is `empty`. Anything unparsable is a 400 in `shape`.
export async function readJson(req, { empty = {}, shape = (m) => ({ message: m }) } = {}) {
  const text = await readBody(req);
  if (text.trim() === "") return empty;
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new HttpError(400, shape(`request body is not JSON: ${e.message}`));
  }
}

export function send(res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const text = body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, {
    ...(body !== undefined && typeof body !== "string" ? { "Content-Type": "application/json; charset=utf-8" } : {}),
    "Content-Length": Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

// The app's own origins: its window (tavelune://app) and the panel in a browser, which serve
// mode and the development server put on a loopback address.
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/;
export function isAppOrigin(origin) {
  return origin === "tavelune://app" || LOOPBACK_ORIGIN.test(origin);
}

export function corsHeaders(req) {
  const origin = req.headers.origin;
  if (typeof origin !== "string" || !isAppOrigin(origin)) return {};
  return {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Expose-Headers": "X-Supabase-Api-Version, Content-Range",
    Vary: "Origin",
  };
}

export function preflight(req, res) {
  const cors = corsHeaders(req);
  if (!cors["Access-Control-Allow-Origin"]) return send(res, 403, { message: "origin not allowed" });
  const asked = req.headers["access-control-request-headers"];
  send(res, 204, undefined, {
    ...cors,
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": typeof asked === "string" && asked !== "" ? asked : "authorization, apikey, content-type",
    "Access-Control-Max-Age": "600",
  });
}

export function bearer(req) {
  const m = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? "");
  return m ? m[1] : null;
}
