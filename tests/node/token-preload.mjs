// Preloaded into the conformance suite (NODE_OPTIONS=--import): the suite has no
// option for extra request headers, so every request it makes carries the access
// token from NORVAK_TEST_TOKEN. Two paths exist: the SDK client transport uses
// global fetch, the Host-header checks use undici's request().
import { Agent, setGlobalDispatcher } from 'undici';

const name = 'x-norvak-access-token';
const token = process.env.NORVAK_TEST_TOKEN;
if (!token) throw new Error('NORVAK_TEST_TOKEN is not set');

const plainFetch = globalThis.fetch;
globalThis.fetch = (input, init = {}) => {
  const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
  if (!headers.has(name)) headers.set(name, token);
  return plainFetch(input, { ...init, headers });
};

function withToken(headers) {
  if (headers == null) return { [name]: token };
  if (Array.isArray(headers)) {
    // flat [k1, v1, k2, v2, ...]
    for (let i = 0; i < headers.length; i += 2) {
      if (String(headers[i]).toLowerCase() === name) return headers;
    }
    return [...headers, name, token];
  }
  if (Object.keys(headers).some((k) => k.toLowerCase() === name)) return headers;
  return { ...headers, [name]: token };
}

setGlobalDispatcher(new Agent().compose((dispatch) => (opts, handler) =>
  dispatch({ ...opts, headers: withToken(opts.headers) }, handler)));
