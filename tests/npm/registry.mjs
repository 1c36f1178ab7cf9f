// A Verdaccio registry on 127.0.0.1 for the packed packages alone: storage in
// the test's own directory, no uplinks (a package it was not given is not
// found, and nothing is fetched from the internet), and publishing open to
// anyone who reaches it, which is this machine alone.

import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { runServer } from 'verdaccio';

// On `port`, or a free one; started again on the same directory, it serves
// what was published to it before.
export async function startRegistry(dir, port = 0) {
  const storage = join(dir, 'storage');
  mkdirSync(storage, { recursive: true });
  const open = { access: '$all', publish: '$anonymous $all' };
  const config = {
    self_path: join(dir, 'config.yaml'),
    storage,
    auth: { htpasswd: { file: join(dir, 'htpasswd'), max_users: -1 } },
    uplinks: {},
    packages: { 'velto-mcp': open, '@velto-mcp/*': open, '**': { access: '$all' } },
    web: { enable: false },
    log: { type: 'stdout', format: 'pretty', level: 'warn' },
  };
  const server = await runServer(config);
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    port: server.address().port,
    async stop() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
