#!/usr/bin/env node
// The phone, for tests and the demo: signs in to the account, reads the login QR code from a PNG
// (a screenshot of the window or the page), checks its payload and redeems the ticket with a
// device label, as the phone app does. --tell-daemon also reports the phone to the stand-in
// daemon as a joined peer, which the real network would do.
//
//   node dev-standins/phone/phone.mjs --email E --password P [--label NAME] [--tell-daemon] SHOT.png
import { readFileSync } from "node:fs";
import { homedir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createClient } from "@supabase/supabase-js";
import jsQR from "jsqr";
import pngjs from "pngjs";

export const DEFAULT_ENDPOINT = "http://127.0.0.1:54321";
export const DEFAULT_KEY = "sb_publishable_TaveluneLocalDevelopmentKey0001";

// "tvl2|<ticket>[|<device id>]", nothing else.
export function parsePayload(text) {
  const m = /^tvl2\|([A-Za-z0-9_-]+)(?:\|([^|\s]+))?$/.exec(String(text));
  if (!m) throw new Error(`not a Tavelune login code: ${JSON.stringify(String(text).slice(0, 80))}`);
  return { ticket: m[1], deviceId: m[2] ?? null };
}

// The text of the first QR code in the PNG, or an error saying there is none.
export function readQrFromPng(buffer) {
  const png = pngjs.PNG.sync.read(buffer);
  const code = jsQR(new Uint8ClampedArray(png.data.buffer, png.data.byteOffset, png.data.length), png.width, png.height);
  if (code === null) throw new Error("no QR code found in the image");
  return code.data;
}

export async function redeem({ endpoint = DEFAULT_ENDPOINT, key = DEFAULT_KEY, email, password, ticket, label }) {
  const mem = new Map();
  const client = createClient(endpoint, key, {
    auth: {
      storage: { getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => mem.set(k, v), removeItem: (k) => mem.delete(k) },
      autoRefreshToken: false,
      detectSessionInUrl: false,
    },
    realtime: { transport: class {} },
  });
  const signIn = await client.auth.signInWithPassword({ email, password });
  if (signIn.error) throw new Error(`sign-in failed: ${signIn.error.message}`);
  try {
    const { data, error } = await client.rpc("redeem_pairing_ticket", { ticket_id: ticket, device_label: label });
    if (error) throw new Error(`redeem failed: ${error.message}`);
    return data;
  } finally {
    await client.auth.signOut({ scope: "local" }).catch(() => {});
  }
}

// Adds the phone as a peer of the stand-in daemon (its /__control, with the HOME's token).
export async function tellDaemon({ home = homedir(), label }) {
  const token = readFileSync(join(home, ".tavelune", "api-token"), "utf8").trim();
  const r = await fetch("http://127.0.0.1:19527/__control", {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ addPeer: { hostname: label } }),
  });
  if (!r.ok) throw new Error(`stand-in daemon answered ${r.status}`);
}

function parseArgs(argv) {
  const o = { label: "Phone", endpoint: process.env.TAVELUNE_ACCOUNT_ENDPOINT ?? DEFAULT_ENDPOINT, key: DEFAULT_KEY };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === "--email") o.email = v();
    else if (a === "--password") o.password = v();
    else if (a === "--label") o.label = v();
    else if (a === "--endpoint") o.endpoint = v();
    else if (a === "--key") o.key = v();
    else if (a === "--tell-daemon") o.tellDaemon = true;
    else if (a.startsWith("--")) throw new Error(`unknown option ${a}`);
    else o.image = a;
  }
  if (!o.email || !o.password || !o.image) throw new Error("usage: phone.mjs --email E --password P [--label NAME] [--tell-daemon] SHOT.png");
  return o;
}

async function main() {
  let o;
  try {
    o = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`phone: ${e.message}`);
    process.exit(2);
  }
  try {
    const payload = readQrFromPng(readFileSync(o.image));
    const { ticket, deviceId } = parsePayload(payload);
    console.log(`phone: read ${payload}`);
    const result = await redeem({ ...o, ticket });
    console.log(`phone: redeemed ticket ${result.id} as ${JSON.stringify(result.device_label)}${deviceId ? ` for device ${deviceId}` : ""}`);
    if (o.tellDaemon) {
      await tellDaemon({ label: o.label });
      console.log("phone: joined the network (stand-in daemon told)");
    }
  } catch (e) {
    console.error(`phone: ${e.message}`);
    process.exit(1);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
