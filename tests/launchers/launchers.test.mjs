// The two shell launchers, run straight from packaging/ with stand-in binaries
// that print where they are and the arguments they got, `uname` faked on PATH:
// the bundle's launch.sh (its choice of binary and its copy in the user's cache)
// and the npm wrapper (its choice of platform package and its arguments).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, chownSync, cpSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const VERSION = '1.2.3';
const asRoot = process.getuid() === 0;
const NOBODY = 65534;

const work = mkdtempSync(join(tmpdir(), 'velto-launchers-'));
after(() => rmSync(work, { recursive: true, force: true }));
let serial = 0;
const fresh = (name) => {
  const dir = join(work, `${name}-${serial++}`);
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  return dir;
};

function which(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).stdout.trim();
}

// `uname` answers FAKE_SYSTEM and FAKE_MACHINE; `chmod` fails on what lies under
// FAKE_READ_ONLY, as on a read-only folder; `cp` kills the process that ran it
// once it has copied, when FAKE_KILL_COPIER is set, as a start killed mid-copy.
const fakeBin = join(work, 'fake-bin');
mkdirSync(fakeBin);
writeFileSync(join(fakeBin, 'uname'),
  '#!/bin/sh\ncase $1 in -s) echo "$FAKE_SYSTEM" ;; -m) echo "$FAKE_MACHINE" ;; *) exit 64 ;; esac\n', { mode: 0o755 });
writeFileSync(join(fakeBin, 'chmod'), `#!/bin/sh
for arg; do
    case $arg in "\${FAKE_READ_ONLY:?}"/*) echo "chmod: $arg: read-only file system" >&2; exit 1 ;; esac
done
exec ${which('chmod')} "$@"
`, { mode: 0o755 });
writeFileSync(join(fakeBin, 'cp'), `#!/bin/sh
${which('cp')} "$@" || exit
if [ -n "\${FAKE_KILL_COPIER-}" ]; then kill -KILL "$PPID"; fi
`, { mode: 0o755 });

// A stand-in velto-mcp: its own path and then each argument, each ended by NUL.
const standIn = (label) => `#!/bin/sh\nprintf '%s\\0' ${label} "$@"\n`;
const printed = (stdout) => stdout.split('\0').slice(0, -1);

function run(command, args, { system = 'Linux', machine = 'x86_64', env = {}, cwd = work } = {}) {
  const defined = Object.fromEntries(Object.entries(env).filter(([, value]) => value !== undefined));
  return spawnSync(command, args, {
    cwd, encoding: 'utf8',
    env: { PATH: `${fakeBin}:${process.env.PATH}`, FAKE_SYSTEM: system, FAKE_MACHINE: machine, ...defined },
  });
}

function assertOneLineRefusal(result, pattern) {
  assert.equal(result.stdout, '', 'no velto-mcp ran');
  assert.match(result.stderr, /^velto-mcp: [^\n]+\n$/, 'one line on stderr');
  assert.match(result.stderr, pattern);
  assert.equal(result.status, 1);
}

const api = 'https://velto.example.org';

describe('the bundle launcher', () => {
  // A bundle as the host unpacks it, without execute bits.
  function bundle(parent = work) {
    const dir = mkdtempSync(join(parent, 'bundle-'));
    writeFileSync(join(dir, 'launch.sh'),
      readFileSync(join(root, 'packaging/mcpb/launch.sh'), 'utf8').replaceAll('@VERSION@', VERSION));
    for (const platform of ['linux-x64', 'linux-arm64', 'darwin']) {
      mkdirSync(join(dir, platform));
      writeFileSync(join(dir, platform, 'velto-mcp'), standIn('"$0"'), { mode: 0o644 });
    }
    return dir;
  }

  // The launcher of a bundle whose binaries cannot be made executable, with HOME
  // and XDG_CACHE_HOME as given (undefined: unset).
  function launchReadOnly(dir, { home, cache, ...options } = {}) {
    return run('/bin/sh', [join(dir, 'launch.sh'), api], {
      ...options, env: { HOME: home, XDG_CACHE_HOME: cache, FAKE_READ_ONLY: dir, ...options.env },
    });
  }

  const copyIn = (cacheRoot, platform = 'linux-x64') => join(cacheRoot, 'velto-mcp', VERSION, platform, 'velto-mcp');

  function assertRanCopy(result, copy, dir, platform = 'linux-x64') {
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    assert.deepEqual(printed(result.stdout), [copy, api]);
    assert.ok(readFileSync(copy).equals(readFileSync(join(dir, platform, 'velto-mcp'))), 'the copy is the bundle\'s');
    assert.equal(lstatSync(copy).mode & 0o7777, 0o755);
  }

  test('runs the bundle\'s own binary where it can be made executable, with no cache', () => {
    const dir = bundle();
    const home = fresh('home');
    const result = run('/bin/sh', [join(dir, 'launch.sh'), api], { env: { HOME: home, FAKE_READ_ONLY: '/nowhere' } });
    assert.equal(result.stderr, '');
    assert.deepEqual(printed(result.stdout), [join(dir, 'linux-x64/velto-mcp'), api]);
    assert.deepEqual(readdirSync(home), []);
  });

  test('runs a copy in a private cache, the same copy next time, a new one when it differs or others may write it', () => {
    const dir = bundle();
    const cache = fresh('cache');
    const copy = copyIn(cache);
    assertRanCopy(launchReadOnly(dir, { cache }), copy, dir);
    const { ino } = statSync(copy);
    for (const p of ['velto-mcp', `velto-mcp/${VERSION}`, `velto-mcp/${VERSION}/linux-x64`]) {
      assert.equal(statSync(join(cache, p)).mode & 0o777, 0o700, `${p} is made private`);
    }

    assertRanCopy(launchReadOnly(dir, { cache }), copy, dir);
    assert.equal(statSync(copy).ino, ino, 'the next start reuses the copy');

    writeFileSync(copy, standIn('planted'));
    assertRanCopy(launchReadOnly(dir, { cache }), copy, dir);

    const before = statSync(copy).ino;
    chmodSync(copy, 0o775);
    assertRanCopy(launchReadOnly(dir, { cache }), copy, dir);
    assert.notEqual(statSync(copy).ino, before, 'a copy that others may write is made again');

    chmodSync(copy, 0o644);
    assertRanCopy(launchReadOnly(dir, { cache }), copy, dir);
  });

  test('the cache is XDG_CACHE_HOME where absolute, else ~/.cache, and ~/Library/Caches on macOS', () => {
    const cases = [
      { label: 'absolute XDG_CACHE_HOME', cache: () => fresh('xdg'), expect: ({ cache }) => copyIn(cache) },
      { label: 'no XDG_CACHE_HOME', cache: () => undefined, expect: ({ home }) => copyIn(join(home, '.cache')) },
      { label: 'empty XDG_CACHE_HOME', cache: () => '', expect: ({ home }) => copyIn(join(home, '.cache')) },
      { label: 'relative XDG_CACHE_HOME, ignored', cache: () => 'relative-cache',
        expect: ({ home }) => copyIn(join(home, '.cache')) },
      { label: 'macOS, whatever XDG_CACHE_HOME', system: 'Darwin', machine: 'arm64', cache: () => fresh('xdg'),
        expect: ({ home }) => copyIn(join(home, 'Library/Caches'), 'darwin') },
    ];
    for (const c of cases) {
      const dir = bundle();
      const home = fresh('home');
      const cwd = fresh('cwd');
      const cache = c.cache();
      const result = launchReadOnly(dir, { home, cache, cwd, system: c.system, machine: c.machine });
      assertRanCopy(result, c.expect({ home, cache }), dir, c.system ? 'darwin' : 'linux-x64');
      assert.deepEqual(readdirSync(cwd), [], `${c.label}: nothing made in the working directory`);
    }
  });

  test('without HOME, or with a relative one, and no usable XDG_CACHE_HOME: one line, status 1', () => {
    for (const [home, cache] of [[undefined, undefined], ['', ''], ['relative-home', 'relative-cache']]) {
      const cwd = fresh('cwd');
      assertOneLineRefusal(launchReadOnly(bundle(), { home, cache, cwd }), /HOME/);
      assert.deepEqual(readdirSync(cwd), [], 'nothing made in the working directory');
    }
  });

  // Anyone else who can write to one of the folders could swap the copy between
  // the launcher's look at it and its exec: such a cache is refused, from its root down.
  const unsafe = [
    { label: 'the cache folder writable by its group', make: (cache) => chmodSync(cache, 0o770) },
    { label: 'the cache folder writable by anyone, sticky as /tmp', make: (cache) => chmodSync(cache, 0o1777),
      refused: (cache) => cache },
    { label: 'the version folder writable by others', make: (cache) => chmodSync(join(cache, `velto-mcp/${VERSION}`), 0o702),
      refused: (cache) => join(cache, `velto-mcp/${VERSION}`) },
    { label: 'the platform folder writable by its group',
      make: (cache) => chmodSync(join(cache, `velto-mcp/${VERSION}/linux-x64`), 0o730),
      refused: (cache) => join(cache, `velto-mcp/${VERSION}/linux-x64`) },
    { label: 'the cache folder a symbolic link to a private folder', link: true,
      make: (cache) => symlinkSync(fresh('elsewhere'), cache) },
    { label: 'the cache folder, named with a trailing slash, a symbolic link', link: true, slash: true,
      make: (cache) => symlinkSync(fresh('elsewhere'), cache) },
    { label: 'the velto-mcp folder a symbolic link to a private folder', make: (cache) => {
      rmSync(join(cache, 'velto-mcp'), { recursive: true });
      symlinkSync(fresh('elsewhere'), join(cache, 'velto-mcp'));
    }, refused: (cache) => join(cache, 'velto-mcp') },
    { label: 'the platform folder a symbolic link', make: (cache) => {
      const platform = join(cache, `velto-mcp/${VERSION}/linux-x64`);
      const target = fresh('elsewhere');
      cpSync(platform, target, { recursive: true });
      rmSync(platform, { recursive: true });
      symlinkSync(target, platform);
    }, refused: (cache) => join(cache, `velto-mcp/${VERSION}/linux-x64`) },
    { label: 'the cache folder owned by another user', root: true, make: (cache) => chownSync(cache, NOBODY, NOBODY) },
    { label: 'the version folder owned by another user', root: true,
      make: (cache) => chownSync(join(cache, `velto-mcp/${VERSION}`), NOBODY, NOBODY),
      refused: (cache) => join(cache, `velto-mcp/${VERSION}`) },
  ];
  for (const u of unsafe) {
    test(`refuses ${u.label}: one line, status 1, nothing run`, { skip: u.root && !asRoot && 'needs root to chown' }, () => {
      const dir = bundle();
      let cache = fresh('cache');
      // A copy there first, as an earlier start made it.
      assertRanCopy(launchReadOnly(dir, { cache }), copyIn(cache), dir);
      if (u.link) {
        rmSync(cache, { recursive: true });
      }
      u.make(cache);
      const refused = u.refused?.(cache) ?? cache;
      if (u.slash) cache += '/';
      const result = launchReadOnly(dir, { cache });
      assertOneLineRefusal(result, /not a folder of your own that no one else can write to, or it is a symbolic link/);
      assert.ok(result.stderr.includes(` ${refused}:`), `names ${refused}: ${result.stderr}`);
    });
  }

  test('a start killed while copying leaves a partial copy that the next start removes; a running one\'s stays', () => {
    const dir = bundle();
    const cache = fresh('cache');
    const folder = dirname(copyIn(cache));
    const killed = launchReadOnly(dir, { cache, env: { FAKE_KILL_COPIER: '1' } });
    assert.equal(killed.signal, 'SIGKILL');
    const [partial, ...more] = readdirSync(folder);
    assert.deepEqual(more, []);
    assert.match(partial, /^velto-mcp\.partial\.\d+$/);

    // This test's own process stands for a start that is copying now.
    const running = `velto-mcp.partial.${process.pid}`;
    writeFileSync(join(folder, running), 'half');
    assertRanCopy(launchReadOnly(dir, { cache }), copyIn(cache), dir);
    assert.deepEqual(readdirSync(folder).sort(), ['velto-mcp', running]);
  });

  test('with the bundle and the cache on a noexec file system: one line, status 1, and no copy made again', (t) => {
    const mount = fresh('noexec');
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'noexec,mode=700', 'tmpfs', mount], { encoding: 'utf8' });
    if (mounted.status !== 0) return t.skip(`cannot mount a tmpfs here (${mounted.stderr.trim()}); that needs root`);
    try {
      const dir = bundle(mount);
      const cache = join(mount, 'cache');
      mkdirSync(cache, { mode: 0o700 });
      const launch = () => run('/bin/sh', [join(dir, 'launch.sh'), api], { env: { XDG_CACHE_HOME: cache, FAKE_READ_ONLY: '/nowhere' } });
      assertOneLineRefusal(launch(), /noexec/);
      const { ino } = statSync(copyIn(cache));
      assertOneLineRefusal(launch(), /noexec/);
      assert.equal(statSync(copyIn(cache)).ino, ino);
    } finally {
      spawnSync('umount', [mount]);
    }
  });
});

describe('the npm wrapper', () => {
  const PLATFORMS = ['linux-x64', 'linux-arm64', 'darwin-arm64', 'darwin-x64'];

  // npm's two layouts: the wrapper's command a relative symbolic link to its
  // bin/velto-mcp, the platform packages beside the wrapper (a local install) or
  // under it (a global one).
  function install(layout, platforms = PLATFORMS) {
    const prefix = fresh('prefix');
    const modules = join(prefix, layout === 'global' ? 'lib/node_modules' : 'node_modules');
    const wrapper = join(modules, 'velto-mcp/bin/velto-mcp');
    mkdirSync(dirname(wrapper), { recursive: true });
    writeFileSync(wrapper,
      readFileSync(join(root, 'packaging/npm/velto-mcp/bin/velto-mcp'), 'utf8').replaceAll('@VERSION@', VERSION),
      { mode: 0o755 });
    const scope = layout === 'global' ? join(modules, 'velto-mcp/node_modules/@velto-mcp') : join(modules, '@velto-mcp');
    for (const platform of platforms) {
      mkdirSync(join(scope, platform, 'bin'), { recursive: true });
      writeFileSync(join(scope, platform, 'bin/velto-mcp'), standIn(platform), { mode: 0o755 });
    }
    const command = join(prefix, layout === 'global' ? 'bin/velto-mcp' : 'node_modules/.bin/velto-mcp');
    mkdirSync(dirname(command), { recursive: true });
    symlinkSync(layout === 'global' ? '../lib/node_modules/velto-mcp/bin/velto-mcp' : '../velto-mcp/bin/velto-mcp', command);
    return command;
  }

  let local;
  let global;
  before(() => {
    local = install('local');
    global = install('global');
  });

  const machines = [
    ['Linux', 'x86_64', 'linux-x64'],
    ['Linux', 'amd64', 'linux-x64'],
    ['Linux', 'aarch64', 'linux-arm64'],
    ['Linux', 'arm64', 'linux-arm64'],
    ['Darwin', 'arm64', 'darwin-arm64'],
    ['Darwin', 'aarch64', 'darwin-arm64'],
    ['Darwin', 'x86_64', 'darwin-x64'],
    ['Linux', 'riscv64', null],
    ['Linux', 'armv7l', null],
    ['Darwin', 'i386', null],
    ['FreeBSD', 'amd64', null],
  ];
  for (const [system, machine, expected] of machines) {
    test(`${system} ${machine}: ${expected ?? 'no binary, one line, status 127'}`, () => {
      for (const command of [local, global]) {
        const result = run(command, [api], { system, machine });
        if (expected) {
          assert.equal(result.stderr, '');
          assert.equal(result.status, 0);
          assert.deepEqual(printed(result.stdout), [expected, api]);
        } else {
          assert.equal(result.status, 127);
          assert.equal(result.stdout, '');
          assert.match(result.stderr, new RegExp(`^velto-mcp: no binary is built for ${system}-${machine} [^\\n]*\\n$`));
        }
      }
    });
  }

  test('passes every argument on as it came: spaces, globs, empty ones, line feeds', () => {
    const args = [api, '--auth-file', '/My Files/c', '--auth-user', 'a  b', '', '*', '$HOME', 'two\nlines', '-'];
    for (const command of [local, global]) {
      const result = run(command, args);
      assert.equal(result.stderr, '');
      assert.deepEqual(printed(result.stdout), ['linux-x64', ...args]);
    }
  });

  test('without its platform package: one line naming it and the release archive, status 127', () => {
    const command = install('local', PLATFORMS.filter((p) => p !== 'linux-arm64'));
    const result = run(command, [api], { machine: 'aarch64' });
    assert.equal(result.status, 127);
    assert.equal(result.stdout, '');
    assert.match(result.stderr, /^velto-mcp: [^\n]+\n$/);
    assert.ok(result.stderr.includes(`@velto-mcp/linux-arm64@${VERSION}`), result.stderr);
    assert.ok(result.stderr.includes(`velto-mcp-${VERSION}-linux-arm64.tar.gz`), result.stderr);
    assert.ok(existsSync(command));
  });
});
