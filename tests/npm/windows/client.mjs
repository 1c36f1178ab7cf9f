// A Windows MCP client in miniature, run by Windows' own node.exe under wine:
//   node.exe client.mjs <result-file> <session-file> <program> [argument...]
// starts the program with pipes of Windows' own on its three streams, as a
// Windows client does, writes it the session's lines, waits for a reply to
// each request among them, closes its input, and writes what it saw (the
// replies, standard error, exit status) as JSON to the result file. The file,
// not our own stdout: node.exe cannot open the Linux pipes that wine hands it.

import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const [resultFile, sessionFile, program, ...args] = process.argv.slice(2);
const lines = readFileSync(sessionFile, 'utf8').split('\n').filter(Boolean);
const awaited = new Set(lines.map((line) => JSON.parse(line).id).filter((id) => id !== undefined));

const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], windowsHide: true });
const replies = [];
let stderr = '';
let failure = null;
child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
child.on('error', (error) => { failure = String(error); });
const answered = new Promise((resolve) => {
  if (awaited.size === 0) resolve();
  createInterface({ input: child.stdout }).on('line', (line) => {
    replies.push(line);
    awaited.delete(JSON.parse(line).id);
    if (awaited.size === 0) resolve();
  });
});
const exited = new Promise((resolve) => child.on('close', (status) => resolve(status)));
for (const line of lines) child.stdin.write(`${line}\n`);

// Long enough for npx to install from the local registry under wine.
const limit = setTimeout(() => { failure ??= 'no reply within 120 s'; child.kill(); }, 120000);
await Promise.race([answered, exited]);
child.stdin.end();
const status = await exited;
clearTimeout(limit);
writeFileSync(resultFile, JSON.stringify({ replies, stderr, status, failure }));
