// The OAuth protected-resource side against the real server binary: the
// metadata document on its three paths, the bearer-token gate in front of the
// MCP endpoint (with the backend token check it causes), the routes it leaves
// open, and an SDK client discovering the metadata from a 401.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { startBackend, startServer, stopAll, headerOf, jsonAnswer } from './harness.mjs';

const CHECK = '/api/mcp/accesstoken/check';
const METADATA_PATHS = [
  '/norvak/mcp/rest/oauth-protected-resource',
  '/.well-known/oauth-protected-resource',
  '/.well-known/oauth-protected-resource/norvak/mcp/tools',
];

let backend;
let base;        // server with OAuth on
let offBases;    // servers with OAUTH_AUTHORIZATION_SERVER unset and blank
let authServer;  // a local authorization server that only publishes its metadata
let asUrl;

const b64url = (text) => Buffer.from(text).toString('base64url');
const jwt = (claims) => `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(claims))}.c2ln`;

// A JWT whose payload part carries base64 padding (so its exp cannot be read).
function paddedJwt(exp) {
  for (let pad = '';; pad += 'x') {
    const part = Buffer.from(JSON.stringify({ exp, pad })).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
    if (part.endsWith('=')) return `${b64url('{"alg":"none"}')}.${part}.c2ln`;
  }
}

const appStatus = (code, message = '') => jsonAnswer({ appStatus: { code, message } });

function expectedDocument() {
  return {
    resource: `${base}/norvak/mcp/tools`,
    authorization_servers: [`${asUrl}/`],
    scopes_supported: ['openid', 'offline_access'],
    bearer_methods_supported: ['header'],
    resource_name: 'Norvak',
  };
}

const challenge = () => `Bearer resource_metadata="${base}/norvak/mcp/rest/oauth-protected-resource"`;

// One MCP ping (or another method without a body) to the endpoint.
async function mcp(url, headers, method = 'POST') {
  const res = await fetch(`${url}/norvak/mcp/tools`, {
    method,
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers },
    body: method === 'POST' ? '{"jsonrpc":"2.0","id":1,"method":"ping"}' : undefined,
  });
  return { status: res.status, headers: res.headers, text: await res.text() };
}

before(async () => {
  authServer = http.createServer((req, res) => {
    if (req.url !== '/.well-known/oauth-authorization-server') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({
      issuer: `${asUrl}/`,
      authorization_endpoint: `${asUrl}/authorize`,
      token_endpoint: `${asUrl}/token`,
      response_types_supported: ['code'],
      code_challenge_methods_supported: ['S256'],
    }));
  });
  await new Promise((r) => authServer.listen(0, '127.0.0.1', r));
  asUrl = `http://127.0.0.1:${authServer.address().port}`;

  backend = await startBackend();
  // A trailing "/" on the own base URL and blanks around the authorization
  // server; the token-expiry case needs a backend answer slower than 2 s.
  base = await startServer(backend.url, (port) => ({
    OAUTH_AUTHORIZATION_SERVER: ` ${asUrl}/ `,
    MCP_HOST: `http://127.0.0.1:${port}/`,
    HTTP_CLIENT_TIMEOUT_SEC: '10',
  }));
  base = base.replace(/\/$/, '');
  offBases = [await startServer(backend.url), await startServer(backend.url, { OAUTH_AUTHORIZATION_SERVER: ' \t ' })];
});

after(() => {
  stopAll();
  authServer?.close();
});

test('metadata: exact document, CORS headers, OPTIONS 204 and 405 on all three paths', async () => {
  await backend.reset();
  const body = `${JSON.stringify(expectedDocument())}\n`;
  for (const p of METADATA_PATHS) {
    const cases = [
      { method: 'GET', status: 200, body, type: 'application/json' },
      { method: 'OPTIONS', status: 204, body: '' },
      { method: 'POST', status: 405, body: 'Method not allowed\n' },
      { method: 'DELETE', status: 405, body: 'Method not allowed\n' },
    ];
    for (const c of cases) {
      const res = await fetch(`${base}${p}`, { method: c.method });
      const where = `${c.method} ${p}`;
      assert.equal(res.status, c.status, where);
      assert.equal(await res.text(), c.body, where);
      if (c.type) assert.equal(res.headers.get('content-type'), c.type, where);
      assert.deepEqual(
        ['access-control-allow-origin', 'access-control-allow-methods', 'access-control-allow-headers']
          .map((h) => res.headers.get(h)),
        ['*', 'GET, OPTIONS', 'Content-Type'], where);
    }
  }
  assert.deepEqual(await backend.requests(), [], 'the metadata needs no backend call');
});

test('gate: each refusal and admission, with the backend token checks it causes', async () => {
  const now = Math.floor(Date.now() / 1000);
  const expired = jwt({ exp: now - 60 });
  const refused = (text) => ({ status: 401, body: `${text}\n`, challenge: true });
  const admitted = { status: 200 };
  const noBearer = refused('no bearer token');
  const invalid = refused('invalid token: 不正なアクセストークンです。');
  const cases = [
    { name: 'no token header', headers: {}, ...noBearer, checks: 0 },
    { name: 'empty direct headers', headers: { 'x-api-key': '', 'x-norvak-access-token': '' }, ...noBearer, checks: 0 },
    { name: 'the single word Bearer', headers: { Authorization: 'Bearer' }, ...noBearer, checks: 0 },
    { name: 'three fields', headers: { Authorization: 'Bearer a b' }, ...noBearer, checks: 0 },
    { name: 'another scheme', headers: { Authorization: 'Basic dTpw' }, ...noBearer, checks: 0 },
    { name: 'GET is refused before the method check', method: 'GET', headers: {}, ...noBearer, checks: 0 },
    { name: 'JWT expired a minute ago', headers: { Authorization: `Bearer ${expired}` },
      ...refused('invalid token: アクセストークンの有効期限が切れています。'), checks: 0 },
    { name: 'JWT expiring in an hour', headers: { Authorization: `Bearer ${jwt({ exp: now + 3600 })}` },
      answer: appStatus('S000'), ...admitted, checks: 1 },
    { name: 'JWT without exp', headers: { Authorization: `Bearer ${jwt({ sub: 'u1' })}` },
      answer: appStatus('S000'), ...admitted, checks: 1 },
    { name: 'JWT with exp 0', headers: { Authorization: `Bearer ${jwt({ exp: 0 })}` },
      answer: appStatus('S000'), ...admitted, checks: 1 },
    { name: 'padded payload: its past exp is not read', headers: { Authorization: `Bearer ${paddedJwt(now - 60)}` },
      answer: appStatus('S000'), ...admitted, checks: 1 },
    { name: 'opaque token, scheme in mixed case', headers: { Authorization: 'bEaReR opaque-1' },
      answer: appStatus('S000'), ...admitted, checks: 1 },
    { name: 'backend E282', headers: { Authorization: 'Bearer opaque-2' },
      answer: appStatus('E282', 'invalid'), ...invalid, checks: 1 },
    { name: 'backend 401', headers: { Authorization: 'Bearer opaque-3' },
      answer: { status: 401, body: 'no' }, ...invalid, checks: 1 },
    { name: 'backend 403', headers: { Authorization: `Bearer ${jwt({ exp: now + 3600 })}` },
      answer: { status: 403, body: 'no' }, ...invalid, checks: 1 },
    { name: 'backend AppStatus other than S000/E282', headers: { Authorization: 'Bearer opaque-4' },
      answer: appStatus('E999', '停止中'), status: 500, checks: 1,
      body: 'Norvak の外部連携APIのAppステータスが不正です (コード:E999, メッセージ: 停止中)\n' },
    { name: 'x-api-key passes unchecked', headers: { 'x-api-key': 'k1', Authorization: `Bearer ${expired}` },
      ...admitted, checks: 0 },
    { name: 'x-norvak-access-token passes unchecked', headers: { 'X-Norvak-Access-Token': 'n1' },
      ...admitted, checks: 0 },
  ];
  for (const c of cases) {
    await backend.reset();
    if (c.answer) await backend.script(CHECK, [c.answer]);
    const res = await mcp(base, c.headers, c.method);
    assert.equal(res.status, c.status, c.name);
    if (c.status === 200) {
      assert.match(res.text, /"result":\{\}/, c.name);
    } else {
      assert.equal(res.text, c.body, c.name);
      assert.equal(res.headers.get('content-type'), 'text/plain; charset=utf-8', c.name);
      assert.equal(res.headers.get('x-content-type-options'), 'nosniff', c.name);
    }
    assert.equal(res.headers.get('www-authenticate'), c.challenge ? challenge() : null, c.name);

    const seen = await backend.requests();
    assert.equal(seen.length, c.checks, c.name);
    const bearer = (c.headers.Authorization ?? '').split(' ')[1];
    for (const r of seen) {
      assert.equal(r.path, CHECK, c.name);
      assert.equal(headerOf(r, 'Authorization'), `Bearer ${bearer}`, c.name);
      assert.equal(r.body, '{}', c.name);
    }
  }
});

test('gate: a token check answered 500 on every attempt gives 500 without a challenge', async () => {
  await backend.reset();
  await backend.script(CHECK, [{ status: 500, body: 'down' }]);
  const res = await mcp(base, { Authorization: 'Bearer opaque-5' });
  assert.equal(res.status, 500);
  assert.equal(res.text, `Norvak の外部連携APIのレスポンスがエラー (${CHECK}): 500 Internal Server Error\n`);
  assert.equal(res.headers.get('www-authenticate'), null);
  // One token check: the first attempt and the shared client's three resends.
  assert.equal((await backend.requests(CHECK)).length, 4);
});

test('gate: a token accepted by the backend after its expiry passed is refused', async () => {
  await backend.reset();
  // exp lies 1 to 2 s ahead when the request is sent and behind once the slow check returns.
  const exp = Math.floor(Date.now() / 1000) + 2;
  await backend.script(CHECK, [{ ...appStatus('S000'), delay: 2.5 }]);
  const res = await mcp(base, { Authorization: `Bearer ${jwt({ exp })}` });
  assert.equal(res.status, 401);
  assert.equal(res.text, 'token expired\n');
  assert.equal(res.headers.get('www-authenticate'), challenge());
  assert.equal((await backend.requests(CHECK)).length, 1);
});

test('health and relay routes are never gated', async () => {
  await backend.reset();
  const expired = `Bearer ${jwt({ exp: 1 })}`;
  for (const headers of [{}, { Authorization: expired }]) {
    const health = await fetch(`${base}/norvak/mcp/rest/health`, { headers });
    assert.equal(health.status, 200);
    assert.equal(await health.text(), 'OK');

    // The relay answers for itself: no ticket header is its own 400.
    const relay = await fetch(`${base}/norvak/mcp/rest/chat/create-talk`, { method: 'POST', headers, body: '' });
    assert.equal(relay.status, 400);
    assert.equal(relay.headers.get('www-authenticate'), null);
    assert.match(await relay.text(), /"code":"E699"/);
  }
  assert.deepEqual(await backend.requests(), []);
});

test('OAuth unset or blank: metadata paths 404 and the endpoint is open', async () => {
  await backend.reset();
  for (const off of offBases) {
    for (const p of METADATA_PATHS) {
      const res = await fetch(`${off}${p}`);
      assert.equal(res.status, 404, `${off}${p}`);
      await res.arrayBuffer();
    }
    const res = await mcp(off, {});
    assert.equal(res.status, 200);
    assert.match(res.text, /"result":\{\}/);
    assert.equal(res.headers.get('www-authenticate'), null);
  }
  assert.deepEqual(await backend.requests(), []);
});

test('an SDK client led by the 401 challenge fetches our metadata and goes to its authorization server', async () => {
  const fetched = [];
  const recordingFetch = (url, init) => {
    fetched.push(String(url));
    return fetch(url, init);
  };
  let authorizationUrl;
  const provider = {
    get redirectUrl() { return 'http://127.0.0.1/callback'; },
    get clientMetadata() { return { redirect_uris: ['http://127.0.0.1/callback'], client_name: 'interop-test' }; },
    clientInformation: () => ({ client_id: 'interop-client' }),
    tokens: () => undefined,
    saveTokens: () => {},
    saveCodeVerifier: () => {},
    codeVerifier: () => 'verifier',
    redirectToAuthorization: (url) => { authorizationUrl = url; },
  };
  const client = new Client({ name: 'interop-test', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`${base}/norvak/mcp/tools`),
    { authProvider: provider, fetch: recordingFetch });
  try {
    await assert.rejects(client.connect(transport), UnauthorizedError);
  } finally {
    await client.close();
  }
  // The metadata URL the client fetched first is the one named in the challenge.
  const metadataUrl = `${base}/norvak/mcp/rest/oauth-protected-resource`;
  assert.equal(fetched.find((u) => u.includes('oauth-protected-resource')), metadataUrl);
  assert.ok(authorizationUrl, 'the client was sent to authorize');
  assert.equal(`${authorizationUrl.origin}${authorizationUrl.pathname}`, `${asUrl}/authorize`);
  assert.equal(authorizationUrl.searchParams.get('resource'), `${base}/norvak/mcp/tools`);
  assert.equal(authorizationUrl.searchParams.get('scope'), 'openid offline_access');
});
