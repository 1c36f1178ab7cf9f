// The npm packages of a release, served from a registry on 127.0.0.1 and
// started as a user's client configuration starts them, `npx --prefer-offline
// -y velto-mcp@<version> <api>`, by the official SDK client against the
// stand-in node, also with the registry stopped once they are installed; then
// installed locally, globally and without their optional platform package.
// VELTO_DIST is the release's dist/ directory.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { getDefaultEnvironment, StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { op, requiredEnv, startNode, TOOL_NAMES } from '../clients/harness.mjs';
import { startRegistry } from './registry.mjs';

const run = promisify(execFile);
const dist = requiredEnv('VELTO_DIST');
const PLATFORMS = ['linux-x64', 'linux-arm64', 'darwin-arm64', 'darwin-x64'];
const platform = `${process.platform}-${process.arch}`;
assert.ok(PLATFORMS.includes(platform), `no release package for this machine (${platform})`);

function releaseVersion() {
  const versions = readdirSync(dist).map((name) => /^velto-mcp-(\d+\.\d+\.\d+)\.tgz$/.exec(name)?.[1]).filter(Boolean);
  assert.equal(versions.length, 1, `one wrapper package in ${dist}: ${versions}`);
  return versions[0];
}
const version = releaseVersion();

// Everything of the test lives here: the registry's storage, npm's cache and
// configuration, the installs, and the TMPDIR that velto-mcp writes body files to.
const work = mkdtempSync(join(tmpdir(), 'velto-npm-'));
const privateTmp = join(work, 'tmp');
mkdirSync(privateTmp);
let registry;
let npmEnv;

async function npm(...args) {
  return run('npm', args, { env: { ...process.env, ...npmEnv } });
}

before(async () => {
  registry = await startRegistry(join(work, 'registry'));
  const userconfig = join(work, 'npmrc');
  // npm publishes only with a token; this registry takes any.
  writeFileSync(userconfig, `${registry.url.replace(/^http:/, '')}:_authToken=throwaway-${process.pid}\n`);
  writeFileSync(join(work, 'global-npmrc'), '');
  npmEnv = {
    npm_config_registry: registry.url,
    npm_config_userconfig: userconfig,
    npm_config_globalconfig: join(work, 'global-npmrc'),
    npm_config_cache: join(work, 'npm-cache'),
    npm_config_update_notifier: 'false',
    npm_config_audit: 'false',
    npm_config_fund: 'false',
  };
  // The platform packages first: the wrapper's optional dependencies must
  // resolve from the moment it can be installed.
  for (const name of [...PLATFORMS.map((p) => `velto-mcp-${p}-${version}.tgz`), `velto-mcp-${version}.tgz`]) {
    await npm('publish', join(dist, name), '--registry', registry.url);
  }
});

after(async () => {
  await registry?.stop();
  rmSync(work, { recursive: true, force: true });
});

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').slice(0, -1);
  } catch {
    return null;  // it went while we looked
  }
}

// Every process whose command line names the node: npm exec, its shell,
// velto-mcp and curl, even after their parents have gone.
function processesFor(nodeUrl) {
  const names = (arg) => arg === nodeUrl || arg.startsWith(`${nodeUrl}/`) || arg.includes(` ${nodeUrl}`);
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    const args = commandLine(pid);
    if (args?.some(names)) found.push({ pid, args: args.join(' ') });
  }
  return found;
}

const bodyFiles = () => readdirSync(privateTmp).filter((name) => name.startsWith('velto-mcp-body-'));

// Until `holds()`, for at most 15 s; the slow node answers after a minute, so
// a velto-mcp left to finish its call by itself is still caught.
async function waitUntil(holds, what) {
  const deadline = Date.now() + 15000;
  while (!holds()) {
    if (Date.now() >= deadline) assert.fail(`${typeof what === 'function' ? what() : what}, within 15 s`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function connectThroughNpx(nodeUrl) {
  const transport = new StdioClientTransport({
    command: 'npx',
    args: ['--prefer-offline', '-y', `velto-mcp@${version}`, nodeUrl],
    env: { ...getDefaultEnvironment(), ...npmEnv, TMPDIR: privateTmp },
  });
  const client = new Client({ name: 'velto-npm-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

describe(`npx --prefer-offline -y velto-mcp@${version}`, () => {
  test('answers initialize, tools/list and a tool call', async () => {
    const node = await startNode(null);
    const { client } = await connectThroughNpx(node.url);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'velto-mcp', version });
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
      const result = await client.callTool({ name: 'velto_log', arguments: { from: 30 } });
      assert.equal(result.isError, false, result.content?.[0]?.text);
      assert.equal(result.structuredContent.status, 200);
      assert.equal(result.structuredContent.body.entries[0].seq, 30);
      const [request] = await node.requests();
      assert.deepEqual(request.params, [['from', '30']]);
    } finally {
      await client.close();
      await node.stop();
    }
  });

  // A laptop offline: the version installed before starts from npx's cache
  // at once. Without --prefer-offline npx first asks the stopped registry
  // again and again, for over a minute, longer than the client waits for
  // its initialize reply.
  test('starts what it installed before with the registry stopped', async () => {
    const node = await startNode(null);
    try {
      await (await connectThroughNpx(node.url)).client.close();  // installed, if no test did so yet
      await registry.stop();
      try {
        const { client } = await connectThroughNpx(node.url);
        try {
          const { tools } = await client.listTools();
          assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
        } finally {
          await client.close();
        }
      } finally {
        registry = await startRegistry(join(work, 'registry'), registry.port);
      }
    } finally {
      await node.stop();
    }
  });

  // How the client lets go of the server while a JSON-body call waits on a
  // node that answers after a minute; afterwards nothing of the session runs
  // and its body file is gone.
  const endings = [
    { how: 'close()', end: ({ client }) => client.close() },
    {
      how: 'SIGTERM to the process the client started (npm exec)',
      end: async ({ transport }) => { process.kill(transport.pid, 'SIGTERM'); },
    },
  ];
  for (const { how, end } of endings) {
    test(`${how} during a slow call leaves no velto-mcp, curl or body file`, async () => {
      const node = await startNode(null, ['--latency-ms', '60000']);
      const session = await connectThroughNpx(node.url);
      try {
        // No request timeout: only the end of the session may end the call.
        const call = session.client.callTool({ name: 'velto_submit', arguments: op({ channel: 'lena' }) },
          undefined, { timeout: 3600000 });
        const ended = assert.rejects(call, (error) => /closed/i.test(error.message));
        ended.catch(() => {});  // awaited below, once the processes are gone
        const running = (name) => processesFor(node.url).some((p) => p.args.split(' ')[0].endsWith(name));
        await waitUntil(() => running('velto-mcp') && running('curl') && bodyFiles().length === 1,
          "the call's velto-mcp, curl and body file appear");

        await end(session);
        await waitUntil(() => processesFor(node.url).length === 0,
          () => `no process of the session remains: ${JSON.stringify(processesFor(node.url))}`);
        await ended;
        assert.deepEqual(bodyFiles(), []);
      } finally {
        await session.client.close();
        for (const { pid } of processesFor(node.url)) process.kill(Number(pid), 'SIGKILL');
        for (const name of bodyFiles()) rmSync(join(privateTmp, name));
        await node.stop();
      }
    });
  }
});

// The installed command, started directly: its process must become the
// platform's binary itself (the wrapper execs it), wherever npm put the
// platform package.
describe('the installed velto-mcp command', () => {
  const layouts = [
    { layout: 'a local install, the platform package hoisted beside the wrapper',
      install: (prefix) => npm('install', '--prefix', prefix, `velto-mcp@${version}`),
      command: 'node_modules/.bin/velto-mcp',
      binary: `node_modules/@velto-mcp/${platform}/bin/velto-mcp` },
    { layout: 'a global install, the platform package nested under the wrapper',
      install: (prefix) => npm('install', '--global', '--prefix', prefix, `velto-mcp@${version}`),
      command: 'bin/velto-mcp',
      binary: `lib/node_modules/velto-mcp/node_modules/@velto-mcp/${platform}/bin/velto-mcp` },
  ];
  for (const { layout, install, command, binary } of layouts) {
    test(`${layout}: execs the binary`, async () => {
      const prefix = mkdtempSync(join(work, 'prefix-'));
      await install(prefix);
      const child = spawn(join(prefix, command), ['http://127.0.0.1:9'], { stdio: ['pipe', 'pipe', 'inherit'] });
      const exited = once(child, 'exit');
      const replies = createInterface({ input: child.stdout });
      const initialize = { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'velto-npm-test', version: '1' } };
      child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: initialize })}\n`);
      const [reply] = await once(replies, 'line');
      assert.deepEqual(JSON.parse(reply).result.serverInfo, { name: 'velto-mcp', version });
      assert.equal(readlinkSync(`/proc/${child.pid}/exe`), join(prefix, binary));
      child.stdin.end();
      const [status] = await exited;
      assert.equal(status, 0);
    });
  }

  test('without its platform package: one line on stderr naming it, exit status 127', async () => {
    const prefix = mkdtempSync(join(work, 'prefix-'));
    await npm('install', '--prefix', prefix, '--omit=optional', `velto-mcp@${version}`);
    assert.deepEqual(readdirSync(join(prefix, 'node_modules')).filter((name) => !name.startsWith('.')), ['velto-mcp']);
    const child = spawn(join(prefix, 'node_modules/.bin/velto-mcp'), ['http://127.0.0.1:9'],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const [status] = await once(child, 'close');
    assert.equal(status, 127);
    assert.equal(stdout, '');
    assert.match(stderr, /^velto-mcp: [^\n]+\n$/);
    assert.ok(stderr.includes(`@velto-mcp/${platform}@${version}`), stderr);
    assert.ok(stderr.includes(`velto-mcp-${version}-${platform}.tar.gz`), stderr);
  });
});
