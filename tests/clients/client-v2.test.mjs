// The 2.x TypeScript client, which speaks protocol "2026-07-28": per-request
// "_meta" and `server/discover`. Run pinned to that version, and in automatic
// negotiation, where it probes with `server/discover` and must choose it too.

import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/client';
import { getDefaultEnvironment, StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { clientSuite } from './harness.mjs';

const MODES = [
  { label: 'pinned to 2026-07-28', mode: { pin: '2026-07-28' } },
  { label: 'automatic negotiation', mode: 'auto' },
];

for (const { label, mode } of MODES) {
  clientSuite(`@modelcontextprotocol/client 2.x, ${label}`, async (command, args) => {
    assert.equal(getDefaultEnvironment().TMPDIR, undefined, 'the child must run without TMPDIR');
    const transport = new StdioClientTransport({ command, args });
    const client = new Client({ name: 'velto-client-test', version: '2.0.0' }, { versionNegotiation: { mode } });
    await client.connect(transport);
    return {
      client,
      pid: transport.pid,
      check() {
        assert.equal(client.getProtocolEra(), 'modern');
        assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
        assert.deepEqual(client.getDiscoverResult().supportedVersions, ['2026-07-28', '2025-11-25', '2025-06-18']);
      },
    };
  });
}
