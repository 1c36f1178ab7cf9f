// A client that gives up on a slow call and closes the server the standard
// way (stdin closed, 2 s, SIGTERM, 2 s, SIGKILL) must leave no curl running
// and no request-body file behind.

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

test('a timed-out call, then close(): no curl and no body file remain', async () => {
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
    await assert.rejects(client.callTool({ name: 'velto_submit', arguments: op({ channel: 'lena' }) }, undefined,
      { timeout: 300 }), (error) => /timed out/i.test(error.message));
    assert.equal(curlsWith(mark).length, 1, "the call's curl is still waiting on the node");
    assert.equal(bodyFilesOf(pid).length, 1);

    await client.close();
    assert.deepEqual(curlsWith(mark), []);
    assert.deepEqual(bodyFilesOf(pid), []);
  } finally {
    await client.close();
    await node.stop();
  }
});
