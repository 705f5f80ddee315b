// Interoperability with the official TypeScript SDK client: the real server
// binary (NORVAK_SERVER_BIN) in front of the stand-in backend, reached over
// streamable HTTP exactly as an agent would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverBin = process.env.NORVAK_SERVER_BIN;
const children = [];
let backend;  // base URL of the stand-in
let endpoint; // URL of the MCP endpoint

function freePort() {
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
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  child.stderr.on('data', (d) => process.stderr.write(d));
  return child;
}

async function startBackend() {
  const child = spawnChild('python3', [path.join(here, '..', 'standin', 'backend.py'), '--port', '0'], {});
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once('line', (l) => resolve(l.trim()));
    child.once('exit', (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  return `http://127.0.0.1:${port}`;
}

async function waitHealthy(base) {
  const deadline = Date.now() + 15000;
  for (;;) {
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

async function standin(op, body) {
  const res = await fetch(`${backend}/__standin/${op}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `stand-in ${op}`);
  return res.json();
}

const ok = { code: 'S000', message: '' };

async function grant(paths) {
  await standin('script', {
    path: '/api/mcp/apilist/available',
    responses: [{ status: 200, headers: [['Content-Type', 'application/json']],
      body: JSON.stringify({ availableApis: { apiList: paths }, appStatus: ok }) }],
  });
}

async function connect(headers) {
  const client = new Client({ name: 'interop-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(endpoint), { requestInit: { headers } });
  await client.connect(transport);
  return { client, transport };
}

before(async () => {
  assert.ok(serverBin, 'NORVAK_SERVER_BIN must name the server binary');
  backend = await startBackend();
  const port = await freePort();
  spawnChild(serverBin, [], { PORT: String(port), NORVAK_BASEURL: backend, LOG_LEVEL: 'error',
    ALLOW_TOOLS: '', DENY_TOOLS: '', OAUTH_AUTHORIZATION_SERVER: '', MCP_HOST: '' });
  const base = `http://127.0.0.1:${port}`;
  await waitHealthy(base);
  endpoint = `${base}/norvak/mcp/tools`;
});

after(() => {
  for (const c of children) c.kill('SIGTERM');
});

test('initialize reports the server and negotiates the latest revision', async () => {
  const { client, transport } = await connect({ 'x-norvak-access-token': 'tok' });
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'norvak', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.ok(transport.protocolVersion, 'a protocol version was negotiated');
    assert.equal(transport.sessionId, undefined, 'stateless: no session id');
    await client.ping();
  } finally {
    await client.close();
  }
});

test('tools/list shows the granted tools with their schemas', async () => {
  await standin('reset', {});
  await grant(['/api/chat/get-talk-info', '/API/CHAT/GET-TALK-LIST', '/api/nothing']);
  const { client } = await connect({ 'x-norvak-access-token': 'tok' });
  try {
    const { tools, nextCursor } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['getTalkInfo', 'getTalkList']);
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools[0].inputSchema, {
      type: 'object',
      properties: { talkId: { type: 'string', description: 'トークID (UUID)' } },
      required: ['talkId'],
      additionalProperties: false,
    });
    const seen = await standin('requests?path=/api/mcp/apilist/available');
    assert.equal(seen.length, 1);
    const auth = seen[0].headers.find(([n]) => n.toLowerCase() === 'authorization');
    assert.deepEqual(auth, [auth[0], 'Bearer tok']);
  } finally {
    await client.close();
  }
});

test('tools/list without a token is a JSON-RPC error', async () => {
  const { client } = await connect({});
  try {
    await assert.rejects(client.listTools(), (err) => {
      assert.equal(err.code, 0);
      assert.match(err.message, /アクセストークンを取得できない/);
      return true;
    });
  } finally {
    await client.close();
  }
});

test('tools/call hands back the backend body whatever its status', async () => {
  await standin('reset', {});
  const body = '{"appStatus":{"code":"E404","message":"見つかりません <&>"}}';
  await standin('script', {
    path: '/api/chat/get-talk-info',
    responses: [{ status: 404, headers: [['Content-Type', 'application/json']], body }],
  });
  const { client } = await connect({ 'x-api-key': 'key1' });
  try {
    const result = await client.callTool({ name: 'getTalkInfo', arguments: { talkId: 't-1' } });
    assert.deepEqual(result.content, [{ type: 'text', text: body }]);
    assert.ok(!result.isError);
    const seen = await standin('requests?path=/api/chat/get-talk-info');
    assert.equal(seen.length, 1);
    assert.equal(seen[0].body, '{"Param":{"Conditions":{"TalkID":"t-1"}}}');
  } finally {
    await client.close();
  }
});

test('call faults: unknown tool is a protocol error, bad arguments an error result', async () => {
  const { client } = await connect({ 'x-norvak-access-token': 'tok' });
  try {
    await assert.rejects(client.callTool({ name: 'noSuchTool', arguments: {} }), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, /unknown tool "noSuchTool"/);
      return true;
    });
    const result = await client.callTool({ name: 'getTalkInfo', arguments: { talkId: 1 } });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /^validating "arguments": /);
  } finally {
    await client.close();
  }
});
