// HS256 access tokens, opaque refresh tokens and scrypt password hashes, on node:crypto alone.
import { createHash, createHmac, randomBytes, scrypt, timingSafeEqual } from "node:crypto";
import { promisify } from "node:util";

const scryptAsync = promisify(scrypt);
const b64url = (buf) => Buffer.from(buf).toString("base64url");

export function signJwt(claims, secret) {
  const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64url(JSON.stringify(claims));
  const sig = createHmac("sha256", secret).update(`${head}.${body}`).digest("base64url");
  return `${head}.${body}.${sig}`;
}

// The claims of a valid, unexpired token, or an Error saying why not.
export function verifyJwt(token, secret, nowSec = Math.floor(Date.now() / 1000)) {
  const parts = String(token).split(".");
  if (parts.length !== 3) return new Error("token is malformed");
  let head;
  let claims;
  try {
    head = JSON.parse(Buffer.from(parts[0], "base64url").toString("utf8"));
    claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8"));
  } catch {
    return new Error("token is malformed");
  }
  if (head?.alg !== "HS256" || claims === null || typeof claims !== "object") return new Error("token is malformed");
  const want = createHmac("sha256", secret).update(`${parts[0]}.${parts[1]}`).digest();
  const got = Buffer.from(parts[2], "base64url");
  if (got.length !== want.length || !timingSafeEqual(got, want)) return new Error("signature is invalid");
  if (typeof claims.exp !== "number" || claims.exp <= nowSec) return new Error("token has expired");
  return claims;
}

export const newRefreshToken = () => b64url(randomBytes(24));
export const hashToken = (t) => createHash("sha256").update(String(t)).digest("hex");
export const newSecret = () => randomBytes(32).toString("hex");

const N = 16384;
const R = 8;
const P = 1;

export async function hashPassword(password) {
  const salt = randomBytes(16);
  const key = await scryptAsync(String(password), salt, 32, { N, r: R, p: P });
  return `scrypt$${N}$${R}$${P}$${salt.toString("base64")}$${key.toString("base64")}`;
}

export async function verifyPassword(password, stored) {
  const [kind, n, r, p, salt, key] = String(stored).split("$");
  if (kind !== "scrypt") return false;
  const want = Buffer.from(key, "base64");
  const got = await scryptAsync(String(password), Buffer.from(salt, "base64"), want.length, {
    N: Number(n),
    r: Number(r),
    p: Number(p),
  });
  return timingSafeEqual(got, want);
}
