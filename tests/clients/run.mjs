// ctest's entry to the client tests: runs `node --test` here. Missing npm
// packages fail the test, unless VELTO_SKIP_CLIENT_TESTS asks for a skip (77).

import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

if (!existsSync(join(here, 'node_modules'))) {
  if (process.env.VELTO_SKIP_CLIENT_TESTS) {
    console.log('skipped: tests/clients/node_modules is missing and VELTO_SKIP_CLIENT_TESTS is set');
    process.exit(77);
  }
  console.error('tests/clients/node_modules is missing: run `npm ci` in tests/clients (scripts/test.sh does)');
  process.exit(1);
}

const run = spawnSync(process.execPath, ['--test'], { cwd: here, stdio: 'inherit' });
process.exit(run.status ?? 1);
