// The packed bundle as a host uses it: unpacked with every execute bit gone,
// its command resolved by the packer's own resolver, and started by the official
// MCP client; on Windows too, under wine, with the command resolved for win32.
// VELTO_BUNDLE, VELTO_VERSION and VELTO_NODE come from run.sh.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import {
  closeSync, cpSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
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

// The host's command for the bundle unpacked in `dir`, as the packer resolves it on
// `platform`, which stands in for process.platform meanwhile (the resolver reads it).
async function resolveConfig(dir, userConfig, { platform = process.platform, extensionPath = dir,
  pathSeparator = '/' } = {}) {
  const manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
  const own = Object.getOwnPropertyDescriptor(process, 'platform');
  Object.defineProperty(process, 'platform', { ...own, value: platform });
  try {
    return await getMcpConfigForManifest({ manifest, extensionPath, systemDirs: {}, userConfig, pathSeparator });
  } finally {
    Object.defineProperty(process, 'platform', own);
  }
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

const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const MINGW = 'x86_64-w64-mingw32-g++-posix';
const noWindowsTools = (!existsSync(WINE) || spawnSync(MINGW, ['--version']).status !== 0) &&
  'wine64 and mingw-w64 are not installed (scripts/install-windows-tools.sh)';

// Wine's drive Z: is the Linux root.
const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;

// The Linux ids of the wine processes that run the program at the Windows path `exe`.
function processesOf(exe) {
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === exe;
    } catch {
      return false;  // gone meanwhile
    }
  });
}

async function waitFor(what, condition) {
  for (let i = 0; i < 400 && !condition(); i++) await sleep(50);
  assert.ok(condition(), what);
}

// On Windows the host starts the launcher, velto-mcp-launch.exe, with the settings as
// arguments; it drops those left empty and starts velto-mcp.exe beside it. Under wine,
// in a prefix of its own, with a fake curl.exe (tests/windows/fake_curl.cpp), and with
// a stand-in velto-mcp.exe (stand_in_server.cpp) that shows what the launcher passes on
// (and, with tests/windows/leak_probe.cpp, which handles).
describe('the bundle on Windows, under wine', { skip: noWindowsTools }, () => {
  const api = 'http://127.0.0.1:9/api';
  let dir;
  let winDir;
  let manifest;
  let prefix;
  let standIn;
  let probe;
  const fakeBin = join(work, 'windows-bin');
  const recorded = join(work, 'windows-curl');

  // Wine reads the Linux arguments in the locale's character set: UTF-8 here.
  const wineEnv = (extra = {}) => ({
    PATH: process.env.PATH, HOME: process.env.HOME ?? work, LANG: 'C.UTF-8', WINEPREFIX: prefix, WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=;winedbg.exe=d', WINEPATH: windowsPath(fakeBin),
    FAKE_CURL_DIR: windowsPath(recorded), ...extra,
  });
  const compile = (source, exe) => execFileSync(MINGW, ['-std=c++23', '-O2', '-static', '-municode', '-Wall',
    '-Wextra', '-Werror', '-o', exe, new URL(source, import.meta.url).pathname]);

  before(() => {
    dir = unpack('windows');
    winDir = windowsPath(dir);
    manifest = JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8'));
    prefix = mkdtempSync(join(work, 'wine-prefix-'));
    mkdirSync(fakeBin);
    mkdirSync(recorded);
    compile('../windows/fake_curl.cpp', join(fakeBin, 'curl.exe'));
    standIn = join(work, 'stand-in');
    cpSync(join(dir, 'server', 'win32'), standIn, { recursive: true });
    compile('stand_in_server.cpp', join(standIn, 'velto-mcp.exe'));
    probe = join(work, 'leak_probe.exe');
    compile('../windows/leak_probe.cpp', probe);
    spawnSync(WINESERVER, ['-p'], { env: wineEnv(), stdio: 'ignore' });  // kept warm: it keeps no pipe open
    spawnSync(WINE, ['cmd', '/c', 'exit', '0'], { env: wineEnv(), stdio: 'ignore' });  // makes the prefix
  });
  after(() => spawnSync(WINESERVER, ['-k'], { env: wineEnv(), stdio: 'ignore' }));

  test('the manifest lists win32, whose command is the launcher, and which the packer validates', () => {
    assert.deepEqual(manifest.compatibility.platforms, ['darwin', 'linux', 'win32']);
    const validation = spawnSync(MCPB, ['validate', join(dir, 'manifest.json')], { encoding: 'utf8' });
    assert.equal(validation.status, 0, validation.stdout + validation.stderr);
  });

  // The packer keeps a setting's placeholder when the user left it empty or never set it.
  const placeholders = ['${user_config.auth_file}', '${user_config.auth_user}'];
  const resolved = [
    ['the optional settings missing', {}, placeholders],
    ['the optional settings empty', { auth_file: '', auth_user: '' }, placeholders],
    ['the optional settings set', { auth_file: 'C:\\Users\\me\\My Files\\credentials', auth_user: 'agent' },
      ['C:\\Users\\me\\My Files\\credentials', 'agent']],
  ];
  for (const [label, settings, expected] of resolved) {
    test(`resolved for win32 with ${label}: the launcher, the URL and ${JSON.stringify(expected)}`, async () => {
      const config = await resolveConfig(dir, { api, ...settings },
        { platform: 'win32', extensionPath: winDir, pathSeparator: '\\' });
      assert.equal(config.command, `${winDir}\\server\\win32\\velto-mcp-launch.exe`);
      assert.deepEqual(config.args, [api, ...expected]);
      assert.equal(config.env, undefined);
    });
  }

  function launch(args, { input = '', env = {}, folder = standIn } = {}) {
    const run = spawnSync(WINE, [join(folder, 'velto-mcp-launch.exe'), ...args],
      { input, env: wineEnv(env), encoding: 'utf8' });
    const fields = run.stdout.split('\0');
    return { ...run, passed: fields.slice(0, -1), input: fields.at(-1) };
  }

  const hostile = 'C:\\a "b\\" %PATH% ^&|<> !x é\\';
  const passedOn = [
    ['placeholders', [api, ...placeholders], [api]],
    ['empty settings', [api, '', ''], [api]],
    ['settings not passed at all', [api], [api]],
    ['a placeholder of any name', [api, '${user_config.}', '${user_config.other}'], [api]],
    ['both given', [api, 'C:\\My Files\\credentials', 'agent'],
      [api, '--auth-file', 'C:\\My Files\\credentials', '--auth-user', 'agent']],
    ['the file alone', [api, 'C:\\c', '${user_config.auth_user}'], [api, '--auth-file', 'C:\\c']],
    ['the user alone', [api, '', 'agent'], [api, '--auth-user', 'agent']],
    ['values that only look like placeholders', [api, 'x${user_config.auth_file}', '${user_config.auth_user'],
      [api, '--auth-file', 'x${user_config.auth_file}', '--auth-user', '${user_config.auth_user']],
    ['values that the C runtime or cmd.exe would change, whole', ['http://h/a b"c\\', hostile, '\\\\host\\share\\'],
      ['http://h/a b"c\\', '--auth-file', hostile, '--auth-user', '\\\\host\\share\\']],
  ];
  for (const [label, given, expected] of passedOn) {
    test(`the launcher passes on ${label} as ${JSON.stringify(expected.slice(1))}`, () => {
      const run = launch(given);
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual(run.passed, expected);
    });
  }

  // velto-mcp ends on Ctrl-C with a status of its own: a launcher that ignored Ctrl-C
  // would have it ignore Ctrl-C too (the stand-in says so on stderr).
  test('the launcher hands velto-mcp.exe its standard streams, Ctrl-C not ignored, and exits with its status', () => {
    for (const status of [0, 7, 130]) {
      const run = launch([api], { input: 'a line\n', env: { STAND_IN_STATUS: String(status) } });
      assert.equal(run.status, status);
      assert.equal(run.input, 'a line\n');
      assert.equal(run.stderr, 'stderr');
    }
  });

  // An inheritable handle of the launcher's own, as a client may leave it one, reaches
  // the stand-in when the launcher passes every handle on: here only its streams.
  const probes = [
    ['started directly, the stand-in gets the handle (the probe works)', () => join(standIn, 'velto-mcp.exe'), 1],
    ['started by the launcher, it does not', () => join(standIn, 'velto-mcp-launch.exe'), 0],
  ];
  for (const [label, program, reached] of probes) {
    test(`an inheritable handle: ${label}`, () => {
      const run = spawnSync(WINE, [probe, windowsPath(program()), api], { env: wineEnv(), encoding: 'utf8' });
      assert.equal(run.status, reached, run.stderr);
    });
  }

  const failures = [
    ['without the URL', [], standIn, 'velto-mcp-launch.exe needs the node\'s API URL'],
    ['without velto-mcp.exe beside it', [api], 'alone', 'the bundle is incomplete: win32/velto-mcp.exe is missing'],
  ];
  for (const [label, args, folder, message] of failures) {
    test(`the launcher ${label}: one line on stderr, status 1`, () => {
      let where = folder;
      if (folder === 'alone') {
        where = mkdtempSync(join(work, 'launcher-alone-'));
        cpSync(join(dir, 'server', 'win32', 'velto-mcp-launch.exe'), join(where, 'velto-mcp-launch.exe'));
      }
      const run = launch(args, { folder: where });
      assert.equal(run.status, 1);
      assert.equal(run.stdout, '');
      assert.equal(run.stderr, `velto-mcp: ${message}\n`);
    });
  }

  // Killed from outside, the launcher takes what it started with it: the stand-in does
  // not watch its parent, as velto-mcp does, so only the launcher's job can end it.
  // Its input is a FIFO that the test holds open for writing, so that its end never comes:
  // node's pipes are sockets, which wine shuts when the launcher dies.
  for (const [label, folder] of [['stand-in', () => standIn], ['velto-mcp', () => join(dir, 'server', 'win32')]]) {
    test(`the launcher killed by SIGKILL leaves no ${label} running`, async () => {
      const server = windowsPath(join(folder(), 'velto-mcp.exe'));
      const fifo = join(mkdtempSync(join(work, 'held-input-')), 'input');
      execFileSync('mkfifo', [fifo]);
      const input = openSync(fifo, 'r+');
      const launcher = spawn(WINE, [join(folder(), 'velto-mcp-launch.exe'), api], {
        env: wineEnv(), stdio: [input, 'ignore', 'inherit'] });
      const exited = once(launcher, 'exit');
      try {
        await waitFor(`${label} started`, () => processesOf(server).length === 1);
        launcher.kill('SIGKILL');
        await exited;
        await waitFor(`${label} ended with the launcher`, () => processesOf(server).length === 0);
      } finally {
        launcher.kill('SIGKILL');
        closeSync(input);
      }
    });
  }

  const users = [['lena', 'lena-token'], ['agent', 'tok:en-with-colons']];
  const credentials = () => writeCredentials(users);
  const sessions = [
    ['the optional settings missing: no credentials reach curl', () => ({}), ''],
    ['the optional settings empty: no credentials reach curl', () => ({ auth_file: '', auth_user: '' }), ''],
    ['every setting set: the selected (second) user\'s credentials reach curl on its stdin',
      () => ({ auth_file: windowsPath(credentials()), auth_user: users[1][0] }), `user = "${users[1].join(':')}"\n`],
  ];
  for (const [label, settings, curlInput] of sessions) {
    test(`a session through the resolved command, ${label}`, async () => {
      const config = await resolveConfig(dir, { api, ...settings() },
        { platform: 'win32', extensionPath: winDir, pathSeparator: '\\' });
      rmSync(recorded, { recursive: true, force: true });
      mkdirSync(recorded);
      const transport = new StdioClientTransport({ command: WINE, args: [config.command, ...config.args],
        env: wineEnv() });
      const client = new Client({ name: 'velto-bundle-test', version: '1.0.0' });
      try {
        await client.connect(transport);
        assert.deepEqual(client.getServerVersion(), { name: 'velto-mcp', version: VERSION });
        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((t) => t.name), manifest.tools.map((t) => t.name));
        // velto-mcp puts curl in a job of its own, inside the launcher's.
        const result = await client.callTool({ name: 'velto_schema', arguments: {} });
        assert.equal(result.structuredContent?.status, 200, result.content?.[0]?.text);
        const curlArgs = readFileSync(join(recorded, 'run-0', 'argv'), 'utf8').split('\0');
        assert.ok(curlArgs.some((arg) => arg.startsWith(api)), curlArgs.join(' '));
        assert.equal(readFileSync(join(recorded, 'run-0', 'stdin'), 'utf8'), curlInput);
      } finally {
        await client.close();
      }
    });
  }
});
