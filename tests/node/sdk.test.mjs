// Interoperability with the official TypeScript SDK client: the real server
// binary (NORVAK_SERVER_BIN) in front of the stand-in backend, reached over
// streamable HTTP exactly as an agent would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startBackend, startServer, stopAll, headerOf, jsonAnswer } from './harness.mjs';

let backend;      // stand-in handle
let endpoint;     // MCP endpoint of the server with every tool
let denyEndpoint; // MCP endpoint of a server started with DENY_TOOLS

async function connect(headers, url = endpoint) {
  const client = new Client({ name: 'interop-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  await client.connect(transport);
  return { client, transport };
}

// Runs fn with a connected client and always closes it.
async function withClient(headers, fn, url) {
  const { client, transport } = await connect(headers, url);
  try {
    return await fn(client, transport);
  } finally {
    await client.close();
  }
}

before(async () => {
  backend = await startBackend();
  const common = { ALLOW_TOOLS: '', OAUTH_AUTHORIZATION_SERVER: '', MCP_HOST: '' };
  endpoint = `${await startServer(backend.url, { ...common, DENY_TOOLS: '' })}/norvak/mcp/tools`;
  denyEndpoint = `${await startServer(backend.url, { ...common, DENY_TOOLS: 'deleteTalk' })}/norvak/mcp/tools`;
});

after(stopAll);

test('initialize reports the server and negotiates the latest revision', async () => {
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client, transport) => {
    assert.deepEqual(client.getServerVersion(), { name: 'norvak', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.ok(transport.protocolVersion, 'a protocol version was negotiated');
    assert.equal(transport.sessionId, undefined, 'stateless: no session id');
    await client.ping();
  });
});

test('tools/list shows the granted tools with their schemas and hints', async () => {
  await backend.reset();
  await backend.grant(['/api/chat/get-talk-info', '/API/CHAT/GET-TALK-LIST', '/api/nothing',
    '/api/chat/delete-talk', '/api/chat/post-message']);
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    const { tools, nextCursor } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['deleteTalk', 'getTalkInfo', 'getTalkList', 'postMessage']);
    // The hints an agent uses to decide what needs the user's confirmation.
    assert.deepEqual(Object.fromEntries(tools.map((t) => [t.name, t.annotations])), {
      deleteTalk: { readOnlyHint: false, destructiveHint: true, openWorldHint: false },
      getTalkInfo: { readOnlyHint: true, openWorldHint: false },
      getTalkList: { readOnlyHint: true, openWorldHint: false },
      postMessage: { readOnlyHint: false, destructiveHint: false, openWorldHint: false },
    });
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools[1].inputSchema, {
      type: 'object',
      properties: { talkId: { type: 'string', description: 'トークID (UUID)' } },
      required: ['talkId'],
      additionalProperties: false,
    });
  });
  assert.equal((await backend.requests('/api/mcp/apilist/available')).length, 1);
});

test('the backend sees the caller token and the fixed headers on every request', async () => {
  const cases = [
    { headers: { 'x-norvak-access-token': 'tA' }, token: 'tA' },
    { headers: { 'x-api-key': 'tB' }, token: 'tB' },
    { headers: { Authorization: 'Bearer tC' }, token: 'tC' },
    { headers: { Authorization: 'bearer tD' }, token: 'tD' },
    // The first present of x-norvak-access-token, x-api-key, Authorization wins.
    { headers: { 'x-norvak-access-token': 'tE', 'x-api-key': 'kE', Authorization: 'Bearer bE' }, token: 'tE' },
    { headers: { 'x-api-key': 'kF', Authorization: 'Bearer bF' }, token: 'kF' },
  ];
  for (const c of cases) {
    await backend.reset();
    await backend.grant(['/api/chat/get-talk-info']);
    await withClient(c.headers, async (client) => {
      assert.deepEqual((await client.listTools()).tools.map((t) => t.name), ['getTalkInfo']);
      await client.callTool({ name: 'getTalkInfo', arguments: { talkId: 't-1' } });
    });
    const seen = await backend.requests();
    assert.deepEqual(seen.map((r) => `${r.method} ${r.target}`),
      ['POST /api/mcp/apilist/available', 'POST /api/chat/get-talk-info'], JSON.stringify(c.headers));
    for (const r of seen) {
      const got = ['Origin', 'Authorization', 'x-qv-mcp-server', 'Content-Type'].map((n) => headerOf(r, n));
      assert.deepEqual(got, [backend.url, `Bearer ${c.token}`, 'local/windows/amd64/1.0.0', 'application/json'],
        `${r.path} with ${JSON.stringify(c.headers)}`);
    }
  }
});

test('tools/list: unknown paths give an empty list, E282 a JSON-RPC error', async () => {
  await backend.reset();
  await backend.grant(['/api/unknown', '/api/chat/get-talk-list/', '/api/chat/get-talk-list?x=1', 'get-talk-info']);
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    assert.deepEqual((await client.listTools()).tools, []);
  });

  await backend.grant(['/api/chat/get-talk-info'], { code: 'E282', message: '無効なトークン' });
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    await assert.rejects(client.listTools(), (err) => {
      assert.equal(err.code, 0);
      assert.equal(err.message,
        'MCP error 0: Norvak の外部連携APIのAppステータスが不正です (コード:E282, メッセージ: 無効なトークン)');
      return true;
    });
  });
});

test('tools/list without a token is a JSON-RPC error and asks the backend nothing', async () => {
  await backend.reset();
  await withClient({}, async (client) => {
    await assert.rejects(client.listTools(), (err) => {
      assert.equal(err.code, 0);
      assert.equal(err.message, 'MCP error 0: アクセストークンを取得できない');
      return true;
    });
  });
  assert.deepEqual(await backend.requests(), []);
});

test('tools/call hands back the backend body whatever its status', async () => {
  await backend.reset();
  const body = '{"appStatus":{"code":"E404","message":"見つかりません <&>"}}';
  await backend.script('/api/chat/get-talk-info',
    [{ status: 404, headers: [['Content-Type', 'application/json']], body }]);
  await withClient({ 'x-api-key': 'key1' }, async (client) => {
    const result = await client.callTool({ name: 'getTalkInfo', arguments: { talkId: 't-1' } });
    assert.deepEqual(result.content, [{ type: 'text', text: body }]);
    assert.ok(!result.isError);
  });
  const seen = await backend.requests('/api/chat/get-talk-info');
  assert.equal(seen.length, 1);
  assert.equal(seen[0].body, '{"Param":{"Conditions":{"TalkID":"t-1"}}}');
});

test('tools/call of a tool the backend list leaves out is still carried out', async () => {
  await backend.reset();
  await backend.grant(['/api/chat/get-talk-list']);
  const body = JSON.stringify({ talk: { id: 't-9' }, appStatus: { code: 'S000', message: '' } });
  await backend.script('/api/chat/get-talk-info', [jsonAnswer(JSON.parse(body))]);
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), ['getTalkList']);
    const result = await client.callTool({ name: 'getTalkInfo', arguments: { talkId: 't-9' } });
    assert.deepEqual(result.content, [{ type: 'text', text: body }]);
  });
  assert.equal((await backend.requests('/api/chat/get-talk-info')).length, 1);
});

test('DENY_TOOLS wins over a path the backend grants', async () => {
  await backend.reset();
  await backend.grant(['/api/chat/delete-talk', '/api/chat/update-talk-member']);
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), ['deleteTalk', 'updateTalkMember']);
  });
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    assert.deepEqual((await client.listTools()).tools.map((t) => t.name), ['updateTalkMember']);
    await assert.rejects(client.callTool({ name: 'deleteTalk', arguments: {} }), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, /unknown tool "deleteTalk"/);
      return true;
    });
  }, denyEndpoint);
});

test('call faults: unknown tool is a protocol error, bad arguments an error result', async () => {
  await withClient({ 'x-norvak-access-token': 'tok' }, async (client) => {
    await assert.rejects(client.callTool({ name: 'noSuchTool', arguments: {} }), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, /unknown tool "noSuchTool"/);
      return true;
    });
    const result = await client.callTool({ name: 'getTalkInfo', arguments: { talkId: 1 } });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /^validating "arguments": /);
  });
});

test('node:http writing a body over the limit before reading gets the 413 and no broken pipe', async () => {
  // node:http writes the whole body before it reads; the server must take the
  // rest in after refusing, or the client sees a broken pipe or a reset.
  const body = Buffer.alloc(5 << 20, 0x20);
  const url = new URL(endpoint);
  const { status, text, errors } = await new Promise((resolve) => {
    const errors = [];
    let answer;
    const req = http.request({
      host: url.hostname, port: url.port, path: url.pathname, method: 'POST', agent: false,
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream',
        'Content-Length': body.length },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => { answer = { status: res.statusCode, text }; });
    });
    req.on('error', (e) => errors.push(e.code));
    req.on('close', () => setTimeout(() => resolve({ ...answer, errors }), 100));
    req.end(body);
  });
  assert.equal(status, 413);
  assert.match(text, /request body exceeds 4194304 bytes/);
  assert.deepEqual(errors, []);
});
