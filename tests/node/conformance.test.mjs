// The official MCP conformance suite against the real server binary and the
// stand-in backend. Each scenario runs as its own suite process; a scenario
// passes only when the process exits 0 and every check it saved is SUCCESS
// (or INFO). The suite cannot send extra headers, so token-preload.mjs adds
// the access token to each of its requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startBackend, startServer, stopAll, testsDir, headerOf } from './harness.mjs';

const nodeDir = path.join(testsDir, 'node');
const cli = path.join(nodeDir, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const preload = path.join(nodeDir, 'token-preload.mjs');
const token = 'conformance-token';

// tools-list also shows that the token reached the backend through the preload.
async function tokenReachedBackend() {
  const seen = await backend.requests('/api/mcp/apilist/available');
  assert.ok(seen.length > 0, 'tools/list asked the backend for the caller\'s list');
  for (const r of seen) assert.equal(headerOf(r, 'Authorization'), `Bearer ${token}`);
}

const scenarios = [
  { name: 'server-initialize' },
  { name: 'ping' },
  { name: 'tools-list', verify: tokenReachedBackend },
  { name: 'dns-rebinding-protection' },
];

let backend;
let endpoint;
let outDir;

before(async () => {
  backend = await startBackend();
  // tools/list passes the availability filter: the backend grants two tools.
  await backend.grant(['/api/chat/get-talk-info', '/api/chat/get-talk-list']);
  const base = await startServer(backend.url,
    { OAUTH_AUTHORIZATION_SERVER: '', ALLOW_TOOLS: '', DENY_TOOLS: '', MCP_HOST: '' });
  endpoint = `${base}/norvak/mcp/tools`;
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvak-conformance-'));
});

after(() => {
  stopAll();
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
});

function runScenario(scenario) {
  const dir = path.join(outDir, scenario);
  const env = {
    ...process.env,
    NORVAK_TEST_TOKEN: token,
    NODE_OPTIONS: `${process.env.NODE_OPTIONS ?? ''} --import ${preload}`.trim(),
    NO_COLOR: '1',
  };
  return new Promise((resolve) => {
    execFile(process.execPath, [cli, 'server', '--url', endpoint, '--scenario', scenario, '-o', dir],
      { env, cwd: nodeDir, timeout: 60000 }, (error, stdout, stderr) => {
        const code = error ? (error.code ?? 'killed') : 0;
        resolve({ code, output: stdout + stderr, dir });
      });
  });
}

// The suite writes <dir>/server-<scenario>-<time>/checks.json.
function readChecks(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).flatMap((d) => {
    const f = path.join(dir, d, 'checks.json');
    return fs.existsSync(f) ? JSON.parse(fs.readFileSync(f, 'utf8')) : [];
  });
}

for (const { name, verify } of scenarios) {
  test(`conformance scenario ${name}`, async () => {
    const { code, output, dir } = await runScenario(name);
    const checks = readChecks(dir);
    assert.ok(checks.length > 0, `no checks were saved:\n${output}`);
    const bad = checks.filter((c) => !['SUCCESS', 'INFO'].includes(c.status));
    assert.deepEqual(bad.map((c) => `${c.id}: ${c.status} ${c.errorMessage ?? ''}`), [], output);
    assert.equal(code, 0, output);
    if (verify) await verify();
  });
}
