// The packed bundle as a host uses it: unpacked with every execute bit gone,
// its command resolved by the packer's own resolver, and started by the official
// MCP client. VELTO_BUNDLE, VELTO_VERSION and VELTO_NODE come from run.sh.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { getMcpConfigForManifest } from '../../tools/mcpb/node_modules/@anthropic-ai/mcpb/dist/index.js';
import { requiredEnv, startNode } from '../clients/harness.mjs';

const MCPB = new URL('../../tools/mcpb/node_modules/.bin/mcpb', import.meta.url).pathname;
const BUNDLE = requiredEnv('VELTO_BUNDLE');
const VERSION = requiredEnv('VELTO_VERSION');
const PLATFORM = { x64: 'linux-x64', arm64: 'linux-arm64' }[process.arch];

const work = mkdtempSync(join(tmpdir(), 'velto-bundle-'));
after(() => rmSync(work, { recursive: true, force: true }));

function stripExecuteBits(dir) {
  execFileSync('find', [dir, '-type', 'f', '-exec', 'chmod', 'a-x', '{}', '+']);
  const left = execFileSync('find', [dir, '-type', 'f', '-perm', '/111'], { encoding: 'utf8' });
  assert.equal(left, '', 'a file kept an execute bit');
}

// Unpacked by the packer, as a host that drops every execute bit leaves it.
function unpack(name) {
  const dir = join(work, name);
  execFileSync(MCPB, ['unpack', BUNDLE, dir], { stdio: 'ignore' });
  stripExecuteBits(dir);
  return dir;
}

function resolveConfig(dir, userConfig) {
  const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  return getMcpConfigForManifest({ manifest, extensionPath: dir, systemDirs: {}, userConfig, pathSeparator: '/' });
}

function writeCredentials(users) {
  const path = join(mkdtempSync(join(work, 'credentials-')), 'credentials');
  writeFileSync(path, users.map(([user, token]) => `${user}:${token}\n`).join(''), { mode: 0o600 });
  return path;
}

const basic = ([user, token]) => `Basic ${Buffer.from(`${user}:${token}`).toString('base64')}`;

// One session through the resolved command: the client's child must be velto-mcp itself
// (`expectedExe`), answer initialize, tools/list and a tool call, and send `expectedAuth`.
async function checkSession({ config, node, cacheHome, expectedExe, expectedAuth, toolNames }) {
  const transport = new StdioClientTransport({ command: config.command, args: config.args,
    env: { XDG_CACHE_HOME: cacheHome } });
  const client = new Client({ name: 'velto-bundle-test', version: '1.0.0' });
  try {
    await client.connect(transport);
    assert.equal(readlinkSync(`/proc/${transport.pid}/exe`), expectedExe, 'the host\'s child is velto-mcp, no shell between');
    assert.deepEqual(client.getServerVersion(), { name: 'velto-mcp', version: VERSION });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), toolNames, 'the manifest lists the tools the program offers');
    await node.reset();
    const result = await client.callTool({ name: 'velto_schema', arguments: {} });
    assert.equal(result.structuredContent?.status, 200, result.content?.[0]?.text);
    const [request, ...more] = await node.requests();
    assert.deepEqual(more, [], 'one tool call makes one node request');
    assert.equal(request.headers.authorization, expectedAuth);
  } finally {
    await client.close();
  }
}

describe('the packed bundle', () => {
  let dir;
  let manifest;
  before(() => {
    dir = unpack('bundle');
    manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  });

  test('its manifest passes the packer\'s validation and carries the program\'s version', () => {
    const validation = spawnSync(MCPB, ['validate', join(dir, 'manifest.json')], { encoding: 'utf8' });
    assert.equal(validation.status, 0, validation.stdout + validation.stderr);
    assert.equal(manifest.version, VERSION);
    assert.equal(manifest.server.type, 'binary');
  });

  // The launcher trusts the folder names: a binary staged under the wrong one would start nowhere.
  test('each Linux binary is a static ELF executable for its folder\'s processor', () => {
    for (const [platform, machine] of [['linux-x64', 0x3e], ['linux-arm64', 0xb7]]) {
      const elf = readFileSync(join(dir, 'server', platform, 'velto-mcp'));
      assert.equal(elf.toString('latin1', 0, 4), '\x7fELF', platform);
      assert.equal(elf.readUInt16LE(18), machine, `${platform}: e_machine`);
      assert.ok(!programHeaderTypes(elf).includes(PT_INTERP), `${platform} asks for a dynamic loader`);
    }
  });

  // macOS on arm64 kills a binary without a code signature: joining must keep the slice's.
  test('the universal macOS binary holds both processors, the arm64 one signed', { skip: !hasLlvmTools() &&
      'llvm-lipo-16 and llvm-otool-16 are not installed' }, () => {
    const universal = join(dir, 'server/darwin/velto-mcp');
    const archs = execFileSync('llvm-lipo-16', ['-archs', universal], { encoding: 'utf8' });
    assert.deepEqual(archs.trim().split(/\s+/).sort(), ['arm64', 'x86_64']);
    const slice = join(work, 'arm64-slice');
    execFileSync('llvm-lipo-16', [universal, '-thin', 'arm64', '-output', slice]);
    assert.match(execFileSync('llvm-otool-16', ['-l', slice], { encoding: 'utf8' }), /cmd LC_CODE_SIGNATURE\n/);
  });

  const users = [['lena', 'lena-token'], ['agent', 'tok:en-with-colons']];
  const sessions = [
    {
      label: 'only the URL set: the empty settings arrive as placeholders and are not passed on',
      nodeAuth: false,
      settings: () => ({}),
      expectedAuth: undefined,
      placeholders: ['${user_config.auth_file}', '${user_config.auth_user}'],
    },
    {
      label: 'every setting set: the node receives the selected (second) user\'s credentials',
      nodeAuth: true,
      settings: (credentials) => ({ auth_file: credentials, auth_user: users[1][0] }),
      expectedAuth: basic(users[1]),
      placeholders: [],
    },
  ];
  for (const s of sessions) {
    test(s.label, async () => {
      const credentials = writeCredentials(users);
      const node = await startNode(s.nodeAuth ? credentials : null);
      try {
        const config = await resolveConfig(dir, { api: node.url, ...s.settings(credentials) });
        assert.ok(config, 'the resolver found no required setting missing');
        for (const placeholder of s.placeholders) assert.ok(config.args.includes(placeholder), placeholder);
        await checkSession({
          config, node, cacheHome: join(work, 'cache-unused'), expectedAuth: s.expectedAuth,
          expectedExe: join(dir, 'server', PLATFORM, 'velto-mcp'), toolNames: manifest.tools.map((t) => t.name),
        });
      } finally {
        await node.stop();
      }
    });
  }
});

const PT_INTERP = 3;

// The p_type of each program header of a 64-bit little-endian ELF file.
function programHeaderTypes(elf) {
  const offset = Number(elf.readBigUInt64LE(32));
  const size = elf.readUInt16LE(54);
  return Array.from({ length: elf.readUInt16LE(56) }, (_, i) => elf.readUInt32LE(offset + i * size));
}

function hasLlvmTools() {
  return ['llvm-lipo-16', 'llvm-otool-16'].every((tool) => spawnSync(tool, ['--version']).status === 0);
}

// A bundle in a folder where its binary cannot be made executable: the launcher runs a
// copy in the user's cache, made once per version and replaced when it is not the bundle's.
describe('a bundle whose binary cannot be made executable in place', () => {
  const mounts = [
    { label: 'a noexec folder', options: 'noexec', readOnly: false },
    { label: 'a read-only folder', options: 'exec', readOnly: true },
  ];
  for (const m of mounts) {
    test(`in ${m.label}, it runs a cached copy, reused by the next start and replaced when stale`, async (t) => {
      const mountPoint = mkdtempSync(join(work, 'mount-'));
      const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', m.options, 'tmpfs', mountPoint], { encoding: 'utf8' });
      if (mounted.status !== 0) return t.skip(`cannot mount a tmpfs here (${mounted.stderr.trim()}); that needs root`);
      let node;
      try {
        node = await startNode(null);
        const dir = join(mountPoint, 'bundle');
        cpSync(unpack(`for-${m.options}-${m.readOnly}`), dir, { recursive: true });
        if (m.readOnly) execFileSync('mount', ['-o', 'remount,ro', mountPoint]);
        const cacheHome = join(work, `cache-${m.readOnly ? 'ro' : 'noexec'}`);
        const copy = join(cacheHome, 'velto-mcp', VERSION, PLATFORM, 'velto-mcp');
        const config = await resolveConfig(dir, { api: node.url });
        const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
        const session = { config, node, cacheHome, expectedExe: copy, toolNames: manifest.tools.map((x) => x.name) };
        const original = readFileSync(join(dir, 'server', PLATFORM, 'velto-mcp'));

        await checkSession(session);
        assert.ok(readFileSync(copy).equals(original));
        assert.equal(statSync(copy).mode & 0o777, 0o755);
        const { ino } = statSync(copy);
        await checkSession(session);
        assert.equal(statSync(copy).ino, ino, 'the next start reuses the copy');

        writeFileSync(copy, '#!/bin/sh\nexit 3\n', { mode: 0o755 });
        await checkSession(session);
        assert.ok(readFileSync(copy).equals(original), 'a stale copy is replaced');
      } finally {
        await node?.stop();
        execFileSync('umount', [mountPoint]);
      }
    });
  }
});

// The launcher alone, with stand-in binaries that print which one ran and their arguments,
// and `uname` faked on PATH.
describe('the launcher', () => {
  let launcher;
  let fakeBin;
  before(() => {
    const dir = unpack('launcher');
    for (const platform of ['linux-x64', 'linux-arm64', 'darwin']) {
      writeFileSync(join(dir, 'server', platform, 'velto-mcp'), `#!/bin/sh\nprintf '%s\\n' ${platform} "$@"\n`,
        { mode: 0o644 });
    }
    launcher = join(dir, 'server', 'launch.sh');
    fakeBin = join(work, 'fake-bin');
    mkdirSync(fakeBin);
    writeFileSync(join(fakeBin, 'uname'),
      '#!/bin/sh\ncase $1 in -s) echo "$FAKE_SYSTEM" ;; -m) echo "$FAKE_MACHINE" ;; *) exit 64 ;; esac\n',
      { mode: 0o755 });
  });

  function launch(system, machine, args) {
    return spawnSync('/bin/sh', [launcher, ...args], {
      encoding: 'utf8',
      env: { PATH: `${fakeBin}:${process.env.PATH}`, HOME: work, FAKE_SYSTEM: system, FAKE_MACHINE: machine },
    });
  }

  const machines = [
    ['Linux', 'x86_64', 'linux-x64'],
    ['Linux', 'amd64', 'linux-x64'],
    ['Linux', 'aarch64', 'linux-arm64'],
    ['Linux', 'arm64', 'linux-arm64'],
    ['Darwin', 'arm64', 'darwin'],
    ['Darwin', 'x86_64', 'darwin'],
    ['Linux', 'riscv64', null],
    ['Linux', 'armv7l', null],
    ['Linux', 'i686', null],
    ['Darwin', 'i386', null],
    ['FreeBSD', 'amd64', null],
  ];
  for (const [system, machine, expected] of machines) {
    test(`${system} ${machine}: ${expected ?? 'one line on stderr, status 1'}`, () => {
      const run = launch(system, machine, ['http://127.0.0.1:9']);
      if (expected) {
        assert.equal(run.stderr, '');
        assert.equal(run.status, 0);
        assert.deepEqual(run.stdout.split('\n'), [expected, 'http://127.0.0.1:9', '']);
      } else {
        assert.equal(run.status, 1);
        assert.equal(run.stdout, '');
        assert.match(run.stderr, new RegExp(`^velto-mcp: this bundle has no binary for ${system} ${machine} \\(.*\\)\\n$`));
      }
    });
  }

  const api = 'https://velto.example.org';
  const settings = [
    ['empty settings', ['', ''], []],
    ['placeholders', ['${user_config.auth_file}', '${user_config.auth_user}'], []],
    ['both given', ['/home/me/My Files/credentials', 'agent'], ['--auth-file', '/home/me/My Files/credentials', '--auth-user', 'agent']],
    ['the file alone', ['/c', '${user_config.auth_user}'], ['--auth-file', '/c']],
    ['the user alone', ['', 'agent'], ['--auth-user', 'agent']],
    ['settings not passed at all', [], []],
  ];
  for (const [label, given, passed] of settings) {
    test(`passes on ${label} as ${JSON.stringify(passed)}`, () => {
      const run = launch('Linux', 'x86_64', [api, ...given]);
      assert.equal(run.stderr, '');
      assert.deepEqual(run.stdout.split('\n'), ['linux-x64', api, ...passed, '']);
    });
  }
});
