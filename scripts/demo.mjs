// Drives a short MCP session through velto-mcp, the way an agent's MCP client
// would, and prints every request and reply. Needs no npm packages.
//
// usage: node scripts/demo.mjs <velto-mcp> <api> <credentials file>

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

const [binary, api, authFile] = process.argv.slice(2);
if (!authFile) {
  console.error('usage: node scripts/demo.mjs <velto-mcp> <api> <credentials file>');
  process.exit(2);
}

const STEPS = [
  {
    title: 'initialize: the older clients open with a handshake',
    method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'demo', version: '1.0' } },
  },
  { title: 'tools/list: the eleven tools (names only below)', method: 'tools/list', show: toolNames },
  {
    title: 'velto_log: log entries from sequence 39, each with hash, parent and signature',
    method: 'tools/call',
    params: { name: 'velto_log', arguments: { from: 39 } },
  },
  {
    title: 'velto_view: the materialised view, one row per section',
    method: 'tools/call',
    params: { name: 'velto_view', arguments: { limit: 1 } },
  },
  {
    title: 'velto_submit: one signed operation ("workspace" is the old name of "channel")',
    method: 'tools/call',
    params: {
      name: 'velto_submit',
      arguments: {
        workspace: 'lena', payload_hex: '0a0b0c', key_id: 'ed25519:lena-2024', signature_hex: 'c0ffee'.repeat(8),
      },
    },
  },
  {
    title: 'an argument error: a tool result with "isError": true, and no node request',
    method: 'tools/call',
    params: { name: 'velto_log', arguments: {} },
  },
];

function toolNames(reply) {
  return { ...reply, result: { ...reply.result, tools: reply.result.tools.map((tool) => tool.name) } };
}

// The text content repeats the node's answer, which structuredContent already shows.
function shortenToolText(reply) {
  const result = reply.result;
  if (!result?.structuredContent || !('body' in result.structuredContent)) return reply;
  const text = result.content[0].text;
  const content = [{ ...result.content[0], text: `(the node's answer, ${Buffer.byteLength(text, 'utf8')} bytes, parsed below)` }];
  return { ...reply, result: { ...result, content } };
}

function print(arrow, message) {
  console.log(`${arrow} ${JSON.stringify(message, null, 2).replaceAll('\n', '\n  ')}`);
}

const child = spawn(binary, [api, '--auth-file', authFile], { stdio: ['pipe', 'pipe', 'inherit'] });
const replies = createInterface({ input: child.stdout })[Symbol.asyncIterator]();

let id = 0;
for (const step of STEPS) {
  const request = { jsonrpc: '2.0', id: ++id, method: step.method, ...(step.params && { params: step.params }) };
  console.log(`\n# ${step.title}`);
  print('→', request);
  child.stdin.write(JSON.stringify(request) + '\n');
  const { value: line, done } = await replies.next();
  if (done) throw new Error('velto-mcp ended before it replied');
  print('←', (step.show ?? shortenToolText)(JSON.parse(line)));
  if (step.method === 'initialize') {
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  }
}

child.stdin.end();  // end of input is how an MCP client stops the server
const [status] = await once(child, 'exit');
console.log(`\nvelto-mcp exited with status ${status}`);
process.exitCode = status === 0 ? 0 : 1;
