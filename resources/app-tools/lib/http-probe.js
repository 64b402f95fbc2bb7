// One HTTP/1.0 request to the console on the loopback address, over a bare socket: lighter to
// load than node:http, and `status` runs every 10 seconds. Answers {status, body}, or null when
// nothing usable came back in time.

'use strict';

const net = require('node:net');

const MAX_ANSWER = 64 * 1024;

function request(port, { method = 'GET', path = '/', headers = {}, body = '', timeoutMs = 1500 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    let size = 0;
    let settled = false;
    const done = (answer) => {
      if (settled) return;
      settled = true;
      socket.destroy();
      resolve(answer);
    };
    socket.setTimeout(timeoutMs, () => done(null));
    socket.on('connect', () => {
      const payload = Buffer.from(body, 'utf8');
      const lines = [`${method} ${path} HTTP/1.0`, `Host: 127.0.0.1:${port}`, 'Connection: close'];
      for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
      if (payload.length) lines.push(`Content-Length: ${payload.length}`);
      socket.write(lines.join('\r\n') + '\r\n\r\n');
      if (payload.length) socket.write(payload);
    });
    socket.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_ANSWER) return done(null);
      chunks.push(chunk);
    });
    socket.on('end', () => done(parse(Buffer.concat(chunks).toString('utf8'))));
    socket.on('error', () => done(null));
  });
}

function parse(text) {
  const m = /^HTTP\/1\.[01] (\d{3})[^\r\n]*\r\n/.exec(text);
  if (!m) return null;
  const split = text.indexOf('\r\n\r\n');
  return { status: Number(m[1]), body: split < 0 ? '' : text.slice(split + 4) };
}

// The answer's body as a JSON object, or null.
function jsonBody(answer) {
  if (!answer) return null;
  try {
    const value = JSON.parse(answer.body);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

module.exports = { request, jsonBody };
