// /claim: the page where someone without an account makes one (the app's "去官网领取账号密码"
// link opens it). A plain form, no script: the account is created on the server.
import { createUser } from "./auth.mjs";
import { HttpError, readBody, send } from "./http.mjs";
import { formFromOwnPage } from "./local-guard.mjs";

const escapeHtml = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function page(body) {
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Tavelune 账号</title>
<style>
body{font-family:"Helvetica Neue",Inter,-apple-system,"PingFang SC",sans-serif;max-width:360px;margin:48px auto;padding:0 16px;color:#111}
h1{font-size:20px}input{display:block;width:100%;box-sizing:border-box;margin:8px 0;padding:8px 10px;border:1px solid #111;font:13px monospace}
button{padding:8px 14px;background:#111;color:#fff;border:1px solid #111;cursor:pointer}.muted{color:#666;font-size:12px}.err{color:#b00020}
</style></head><body>${body}</body></html>`;
}

function form(message = "", email = "") {
  return page(`<h1>领取 Tavelune 账号</h1>
<form method="post" action="/claim">
<input name="email" type="email" placeholder="邮箱" autocomplete="email" required value="${escapeHtml(email)}">
<input name="password" type="password" placeholder="密码（至少 6 位）" autocomplete="new-password" required minlength="6">
<button type="submit">创建账号</button>
</form>
${message ? `<p class="err">${escapeHtml(message)}</p>` : ""}
<p class="muted">创建后，在 Tavelune 桌面端用这个邮箱和密码登录。</p>`);
}

const MESSAGES = {
  user_already_exists: "这个邮箱已经有账号了，请直接登录。",
  weak_password: "密码至少 6 位。",
  validation_failed: "邮箱格式不正确。",
};

export async function handleClaim(svc, req, res) {
  const headers = {
    "Content-Type": "text/html; charset=utf-8",
    "Cache-Control": "no-store",
    // Not to be framed by another page (which could trick a click on its button).
    "Content-Security-Policy": "frame-ancestors 'none'; form-action 'self'",
  };
  if (req.method === "GET") return send(res, 200, form(), headers);
  if (req.method !== "POST") return send(res, 405, page("<p>Method not allowed</p>"), headers);
  // Another site's page must not make accounts through a visitor's browser.
  if (!formFromOwnPage(req, svc.port)) {
    return send(res, 403, page(`<h1>未创建账号</h1><p class="err">请在本页填写表单。</p>`), headers);
  }
  const fields = new URLSearchParams(await readBody(req));
  const email = fields.get("email") ?? "";
  try {
    const user = await createUser(svc, { email, password: fields.get("password") ?? "" });
    return send(res, 201, page(`<h1>账号已创建</h1><p>${escapeHtml(user.email)}</p>
<p class="muted">回到 Tavelune，用这个邮箱和刚才的密码登录。</p>`), headers);
  } catch (e) {
    if (!(e instanceof HttpError)) throw e;
    return send(res, e.status, form(MESSAGES[e.body?.code] ?? e.message, email), headers);
  }
}
