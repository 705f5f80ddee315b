// Shared pieces of the node suites: the stand-in backend and real server
// processes, and the stand-in's control calls.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const testsDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
export const serverBin = process.env.NORVAK_SERVER_BIN;

// Every variable the server reads; each start begins without them.
const SERVER_VARS = [
  'PORT', 'SHUTDOWN_TIMEOUT_SEC', 'LOG_LEVEL', 'NORVAK_BASEURL', 'MCP_HOST',
  'K_SERVICE', 'K_REVISION', 'K_CONFIGURATION', 'IGNORE_BACKEND_TLS_ERROR', 'PROJECT_ID',
  'REDIS_HOSTNAME', 'REDIS_PORT', 'REDIS_DATABASE', 'REDIS_USERNAME', 'REDIS_PASSWORD',
  'OAUTH_AUTHORIZATION_SERVER', 'OAUTH_SCOPES', 'ALLOW_TOOLS', 'DENY_TOOLS',
  'HTTP_CLIENT_TIMEOUT_SEC', 'ACCESS_TOKEN_TICKET_LIFETIME_SECONDS',
  'HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST', 'HTTP_SERVER_HEADER_TIMEOUT_SEC', 'HTTP_SERVER_MAX_CONNS',
  'RELAY_MAX_UPLOAD_BYTES', 'HTTP_SERVER_MAX_HEADER_BYTES', 'HTTP_SERVER_MAX_HEADER_FIELDS',
  'HTTP_SERVER_H2_RESET_BURST', 'HTTP_SERVER_H2_RESET_RATE',
];

const children = [];

/** Ends every process this suite started. */
export function stopAll() {
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function spawnChild(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  child.stderr.on('data', (d) => process.stderr.write(d));
  return child;
}

/** Starts the stand-in backend; returns a handle with its base URL and control calls. */
export async function startBackend() {
  const child = spawnChild('python3', [path.join(testsDir, 'standin', 'backend.py'), '--port', '0'], process.env);
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (l) => resolve(l.trim()));
    child.once('exit', (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (op, body) => {
    const res = await fetch(`${url}/__standin/${op}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(res.status, 200, `stand-in ${op}`);
    return res.json();
  };
  return {
    url,
    reset: () => control('reset', {}),
    script: (p, responses) => control('script', { path: p, responses }),
    requests: (p) => control(p ? `requests?path=${encodeURIComponent(p)}` : 'requests'),
    /** Scripts the available-API list answer (AppStatus S000 unless given). */
    grant: (paths, appStatus = { code: 'S000', message: '' }) =>
      control('script', {
        path: '/api/mcp/apilist/available',
        responses: [jsonAnswer({ availableApis: { apiList: paths }, appStatus })],
      }),
  };
}

/** A stand-in answer with a JSON body. */
export function jsonAnswer(doc, status = 200, extra = {}) {
  return { status, headers: [['Content-Type', 'application/json']], body: JSON.stringify(doc), ...extra };
}

/** Header value of a recorded stand-in request, by name ignoring case (undefined when absent). */
export function headerOf(record, name) {
  const h = record.headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
  return h && h[1];
}

async function waitHealthy(base, child) {
  const deadline = Date.now() + 15000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${base}/norvak/mcp/rest/health`);
      if (res.status === 200) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error('server did not become healthy');
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Starts the real server against `backendUrl` with extra variables (an object,
 * or a function of the chosen port giving one); returns its base URL.
 */
export async function startServer(backendUrl, env = {}) {
  assert.ok(serverBin, 'NORVAK_SERVER_BIN must name the server binary');
  const port = await freePort();
  if (typeof env === 'function') env = env(port);
  const clean = Object.fromEntries(Object.entries(process.env).filter(([k]) => !SERVER_VARS.includes(k)));
  const child = spawnChild(serverBin, [],
    { ...clean, PORT: String(port), NORVAK_BASEURL: backendUrl, LOG_LEVEL: 'error', ...env });
  const base = `http://127.0.0.1:${port}`;
  await waitHealthy(base, child);
  return base;
}
