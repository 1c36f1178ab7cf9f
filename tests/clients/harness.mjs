// What the client suites share: the stand-in node, the credentials file, the
// table of tool calls and the checks every client must pass.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';

export const TOOL_NAMES = [
  'velto_submit', 'velto_submit_batch', 'velto_view', 'velto_appeal', 'velto_log', 'velto_workspace',
  'velto_workspace_archive', 'velto_reviews', 'velto_schema', 'velto_search', 'velto_profile',
];

const USER = 'agent';
const TOKEN = 'tok:en-with-colons';

export function requiredEnv(name) {
  const value = process.env[name];
  assert.ok(value, `${name} must name the built binary (ctest sets it)`);
  return value;
}

// A credentials file with a comment and a second user, so --auth-user has to pick.
function writeCredentials() {
  const dir = mkdtempSync(join(tmpdir(), 'velto-clients-'));
  const path = join(dir, 'credentials');
  writeFileSync(path, `# test accounts\n\n  ${USER}:${TOKEN}  \nother:other-token\n`, { mode: 0o600 });
  return { path, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts the stand-in node on an ephemeral port; it also exits when our end of its stdin closes.
export async function startNode(authFile, extraArgs = []) {
  const auth = authFile ? ['--auth-file', authFile] : [];
  const child = spawn(requiredEnv('VELTO_NODE'), ['--port', '0', '--exit-on-stdin-eof', ...auth, ...extraArgs],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = once(child, 'exit');
  const lines = createInterface({ input: child.stdout });
  const [first] = await Promise.race([once(lines, 'line'), exited.then(() => ['(exited)'])]);
  const match = /^listening on (127\.0\.0\.1:\d+)$/.exec(first);
  assert.ok(match, `velto-node did not start: ${first}`);
  const url = `http://${match[1]}`;
  const control = async (method, path) => {
    const response = await fetch(`${url}/__control/${path}`, { method });
    assert.equal(response.status, 200);
    return response.json();
  };
  return {
    url,
    requests: () => control('GET', 'requests'),
    reset: () => control('POST', 'reset'),
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

const SIGNATURE = 'c0ffee'.repeat(21) + 'ee';
export const op = (extra) => ({ payload_hex: '0a0b0c', key_id: 'ed25519:lena-2024', signature_hex: SIGNATURE, ...extra });
const archive = {
  repo: 'velto/core', name: 'fix-sync-cursor', change: 'c-1042', idempotency_key: 'retry-1', channel: 'lena',
  payload_hex: '0d0e', key_id: 'ed25519:lena-2024', signature_hex: SIGNATURE,
};

// One valid call per tool, in listing order: what the node must receive
// (query pairs, or the JSON body) and a look at what it answered.
export const TOOL_CALLS = [
  {
    tool: 'velto_submit', path: '/api/submit',
    args: op({ workspace: 'lena' }),
    body: op({ workspace: 'lena', channel: 'lena' }),  // the old name gains the new one
    answered: (b) => b.accepted === true && b.channel === 'lena',
  },
  {
    tool: 'velto_submit_batch', path: '/api/submit-batch',
    args: { ops: [op({ channel: 'marek' }), op({ workspace: 'priya' })] },
    body: { ops: [op({ channel: 'marek', workspace: 'marek' }), op({ workspace: 'priya', channel: 'priya' })] },
    answered: (b) => b.accepted === 2 && b.rejected === 0,
  },
  {
    tool: 'velto_view', path: '/api/view',
    args: { offset: 2, limit: 3 },
    query: [['limit', '3'], ['offset', '2']],
    answered: (b) => Object.keys(b.repositories).length === 3 && typeof b.paging.next === 'string',
  },
  {
    tool: 'velto_appeal', path: '/api/appeal',
    args: { attempt_id: 101 },
    body: { attempt_id: 101 },
    answered: (b) => b.appeal === 'recorded' && b.privilege_changed === false,
  },
  {
    tool: 'velto_log', path: '/api/log',
    args: { from: 30 },
    query: [['from', '30']],
    answered: (b) => b.entries[0].seq === 30 && b.entries[1].parent === b.entries[0].hash,
  },
  {
    tool: 'velto_workspace', path: '/api/workspace',
    args: { repo: 'velto/core', name: 'agent-try' },
    body: { repo: 'velto/core', name: 'agent-try' },
    answered: (b) => b.created === true && b.workspace.repo === 'velto/core',
  },
  {
    tool: 'velto_workspace_archive', path: '/api/workspace/archive',
    args: archive,
    body: archive,
    answered: (b) => b.archived === true,
  },
  {
    tool: 'velto_reviews', path: '/api/reviews',
    args: { reviewer: 'marek', limit: 2 },
    query: [['reviewer', 'marek'], ['limit', '2']],
    answered: (b) => b.reviewer === 'marek' && Object.keys(b.queue).length === 2,
  },
  {
    tool: 'velto_schema', path: '/api/schema',
    args: {},
    query: [],
    answered: (b) => JSON.stringify(b).includes('/api/submit-batch'),
  },
  {
    tool: 'velto_search', path: '/api/search',
    args: { q: 'Cursor', in: 'code', repo: 'velto/core' },
    query: [['q', 'Cursor'], ['in', 'code'], ['repo', 'velto/core']],
    answered: (b) => JSON.stringify(b).includes('src/sync/cursor.rs'),
  },
  {
    tool: 'velto_profile', path: '/api/profile',
    args: { channel: 'ops/agent' },
    query: [['channel', 'ops/agent']],
    answered: (b) => JSON.stringify(b).includes('ed25519:ops-agent-7'),
  },
];

function checkRequest(recorded, call) {
  assert.equal(recorded.length, 1, 'one tool call makes exactly one node request');
  const [request] = recorded;
  assert.equal(request.headers.authorization, `Basic ${Buffer.from(`${USER}:${TOKEN}`).toString('base64')}`);
  if (call.body) {
    assert.equal(request.method, 'POST');
    assert.equal(request.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(request.body), call.body);
  } else {
    assert.equal(request.method, 'GET');
    assert.deepEqual(request.params, call.query);
  }
  assert.equal(request.path, call.path);
}

function checkSuccess(result, call) {
  assert.equal(result.isError, false, result.content?.[0]?.text);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.structuredContent.status, 200);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent.body);
  assert.ok(call.answered(result.structuredContent.body), result.content[0].text);
}

export function bodyFilesOf(pid) {
  return readdirSync('/tmp').filter((name) => name.startsWith(`velto-mcp-body-${pid}-`));
}

// The suite every client passes. `connect(command, args)` starts velto-mcp through
// the client under test and resolves to { client, pid, check? } where `check`
// looks at the negotiated protocol.
export function clientSuite(label, connect) {
  describe(label, () => {
    let credentials;
    let node;
    let session;

    before(async () => {
      credentials = writeCredentials();
      node = await startNode(credentials.path);
      session = await connect(requiredEnv('VELTO_MCP'),
        [node.url, '--auth-file', credentials.path, '--auth-user', USER]);
    });

    after(async () => {
      await session?.client.close();
      await node?.stop();
      credentials?.remove();
    });

    test('connects', () => {
      assert.deepEqual(session.client.getServerVersion(), { name: 'velto-mcp', version: requiredEnv('VELTO_VERSION') });
      assert.match(session.client.getInstructions(), /signed operations/);
      session.check?.();
    });

    test('lists the eleven tools in order', async () => {
      const { tools } = await session.client.listTools();
      assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
      assert.ok(tools.every((t) => t.inputSchema.type === 'object' && t.description.length > 0));
    });

    test('calls every tool once', async (t) => {
      assert.deepEqual(TOOL_CALLS.map((c) => c.tool), TOOL_NAMES);
      for (const call of TOOL_CALLS) {
        await t.test(call.tool, async () => {
          await node.reset();
          const result = await session.client.callTool({ name: call.tool, arguments: call.args });
          checkRequest(await node.requests(), call);
          checkSuccess(result, call);
        });
      }
      // No TMPDIR reaches the child, so its body files went to /tmp and are gone.
      assert.deepEqual(bodyFilesOf(session.pid), []);
    });

    test('reports an argument error as a tool error, without a node request', async () => {
      await node.reset();
      const result = await session.client.callTool({ name: 'velto_log', arguments: { from: 1.5 } });
      assert.equal(result.isError, true);
      assert.deepEqual(result.content, [{ type: 'text', text: '`from` must be a string or integer' }]);
      assert.deepEqual(result.structuredContent, { status: null, error: 'node_transport_failed' });
      assert.deepEqual(await node.requests(), []);
    });

    test('reports an unknown tool as a JSON-RPC error', async () => {
      await assert.rejects(session.client.callTool({ name: 'velto_nonexistent', arguments: {} }),
        (error) => error.code === -32602 && /Unknown tool/.test(error.message));
    });
  });
}
