// The 1.x TypeScript SDK client: the `initialize` generation of MCP. Its connect
// fails unless the server answers with a protocol version the client supports.

import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { getDefaultEnvironment, StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { clientSuite } from './harness.mjs';

clientSuite('@modelcontextprotocol/sdk 1.x', async (command, args) => {
  assert.equal(getDefaultEnvironment().TMPDIR, undefined, 'the child must run without TMPDIR');
  const transport = new StdioClientTransport({ command, args });
  const client = new Client({ name: 'velto-client-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, pid: transport.pid };
});
