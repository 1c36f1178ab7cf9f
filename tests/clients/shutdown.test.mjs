// A client that closes the server the standard way (stdin closed, 2 s,
// SIGTERM, 2 s, SIGKILL) while a call waits on a slow node must leave no curl
// running and no request-body file behind: closing stdin does not cancel the
// call, the signal ends it.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { getDefaultEnvironment, StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { bodyFilesOf, op, requiredEnv, startNode } from './harness.mjs';

// Running curls whose environment holds `entry`, found even after velto-mcp has gone.
function curlsWith(entry) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const isCurl = readFileSync(`/proc/${pid}/cmdline`, 'latin1').startsWith('curl\0');
      if (isCurl && readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(entry)) found.push(pid);
    } catch {
      // the process went while we looked
    }
  }
  return found;
}

// Until `found()` holds, for at most 10 s.
async function waitUntil(found, what) {
  const deadline = Date.now() + 10000;
  while (!found()) {
    assert.ok(Date.now() < deadline, `${what} within 10 s`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('a call still running at close(): no curl and no body file remain', async () => {
  const node = await startNode(null, ['--latency-ms', '5000']);
  const mark = `VELTO_CLIENT_SHUTDOWN_TEST=${process.pid}`;
  const [name, value] = mark.split('=');
  const transport = new StdioClientTransport({
    command: requiredEnv('VELTO_MCP'), args: [node.url], env: { ...getDefaultEnvironment(), [name]: value },
  });
  const client = new Client({ name: 'velto-shutdown-test', version: '1.0.0' });
  try {
    await client.connect(transport);
    const pid = transport.pid;
    const call = client.callTool({ name: 'velto_submit', arguments: op({ channel: 'lena' }) });
    const ended = assert.rejects(call, (error) => /closed/i.test(error.message));
    await waitUntil(() => curlsWith(mark).length === 1 && bodyFilesOf(pid).length === 1, "the call's curl and body file");

    await client.close();
    await ended;
    assert.deepEqual(curlsWith(mark), []);
    assert.deepEqual(bodyFilesOf(pid), []);
  } finally {
    await client.close();
    await node.stop();
  }
});
