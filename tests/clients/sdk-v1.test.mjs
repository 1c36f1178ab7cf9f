// The 1.x TypeScript SDK client: the `initialize` generation of MCP. Its connect
// fails unless the server answers with a protocol version the client supports.

import assert from 'node:assert/strict';
import { once } from 'node:events';
import { test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { getDefaultEnvironment, StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { clientSuite, requiredEnv, startNode } from './harness.mjs';

clientSuite('@modelcontextprotocol/sdk 1.x', async (command, args) => {
  assert.equal(getDefaultEnvironment().TMPDIR, undefined, 'the child must run without TMPDIR');
  const transport = new StdioClientTransport({ command, args });
  const client = new Client({ name: 'velto-client-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, pid: transport.pid };
});

// The client times a call out and cancels it: velto-mcp stops its curl, never
// answers it, and the next call need not wait for the slow node's first answer.
test('a timed-out call is cancelled: the next call is answered in its own time, close() sees status 0', async () => {
  const latencyMs = 4000;
  const node = await startNode(null, ['--latency-ms', String(latencyMs)]);
  const transport = new StdioClientTransport({ command: requiredEnv('VELTO_MCP'), args: [node.url] });
  const client = new Client({ name: 'velto-cancel-test', version: '1.0.0' });
  const errors = [];
  client.onerror = (error) => errors.push(error.message);
  try {
    await client.connect(transport);
    const exited = once(transport._process, 'exit');
    await assert.rejects(client.callTool({ name: 'velto_schema', arguments: {} }, undefined, { timeout: 1000 }),
      (error) => /timed out/i.test(error.message));
    // Waiting behind the cancelled call would take 3 s longer than the node's latency.
    const result = await client.callTool({ name: 'velto_schema', arguments: {} }, undefined,
      { timeout: latencyMs + 2500 });
    assert.equal(result.structuredContent.status, 200);
    assert.deepEqual(errors, [], 'a reply came for the cancelled call');
    await client.close();
    assert.deepEqual(await exited, [0, null]);
  } finally {
    await client.close();
    await node.stop();
  }
});
