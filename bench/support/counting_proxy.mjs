// A counting proxy in front of the local account service: every request is passed on unchanged
// and written as one line, "<ms since the epoch> <METHOD> <path>", to the log file, so a bench can
// count what the app asked of the service in any window, from outside the app.
//
//   node counting_proxy.mjs --listen PORT --to PORT --log FILE
import { appendFileSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const listen = Number(args.listen);
const to = Number(args.to);
const log = args.log;
if (!Number.isInteger(listen) || !Number.isInteger(to) || !log) {
  console.error("usage: counting_proxy.mjs --listen PORT --to PORT --log FILE");
  process.exit(2);
}
writeFileSync(log, "");

createServer((req, res) => {
  appendFileSync(log, `${Date.now()} ${req.method} ${req.url.split("?")[0]}\n`);
  const out = request({ host: "127.0.0.1", port: to, method: req.method, path: req.url, headers: req.headers }, (answer) => {
    res.writeHead(answer.statusCode ?? 502, answer.headers);
    answer.pipe(res);
  });
  out.on("error", () => {
    if (!res.headersSent) res.writeHead(502);
    res.end();
  });
  req.pipe(out);
}).listen(listen, "127.0.0.1", () => console.log("ready"));
