// Every tool schema must compile in ajv, and ajv must agree with the server's
// own argument validator on which argument objects are acceptable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const tool = process.env.SCHEMA_TOOL;
if (!tool) throw new Error('SCHEMA_TOOL must name the schema tool binary');

function run(args, input) {
  const r = spawnSync(tool, args, { input, encoding: 'utf8' });
  assert.equal(r.status, 0, `schema_tool ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l !== '');
}

const schemas = new Map(
  run(['list']).map((line) => {
    const tab = line.indexOf('\t');
    return [line.slice(0, tab), line.slice(tab + 1)];
  }),
);

// Formats are known (so strict mode accepts them) but not checked: the server
// checks dates when it converts them, not in the schema.
const ajv = new Ajv({ strict: true, allowUnionTypes: true, validateFormats: false, allErrors: false });
addFormats(ajv);
const validators = new Map();

test('every schema compiles', () => {
  assert.ok(schemas.size > 0, 'no tools listed');
  for (const [name, text] of schemas) {
    const schema = JSON.parse(text);
    assert.equal(schema.type, 'object', name);
    assert.equal(schema.additionalProperties, false, name);
    validators.set(name, ajv.compile(schema));
  }
});

// ours validates many (tool, arguments text) pairs in one run.
function ours(pairs) {
  const out = run(['validate'], pairs.map(([t, a]) => `${t}\t${a}\n`).join(''));
  assert.equal(out.length, pairs.length);
  return out.map((l) => l === 'ok');
}

function theirs(name, argsText) {
  return validators.get(name)(JSON.parse(argsText));
}

// Cases with a known answer.
const table = [
  ['getTalkInfo', '{"talkId":"t"}', true],
  ['getTalkInfo', '{}', false],
  ['getTalkInfo', '{"talkId":null}', false],
  ['getTalkInfo', '{"talkId":"t","x":1}', false],
  ['getTalkList', '{}', true],
  ['getTalkList', '{"maxCount":2.0}', true],
  ['getTalkList', '{"maxCount":1.5}', false],
  ['getTalkList', '{"maxCount":-1}', false],
  ['getTalkList', '{"maxCount":0}', true],
  ['getTalkList', '{"startingDate":"2024-13-01"}', true],
  ['getTalkList', '{"beforeOrAfter":"after"}', true],
  ['getTalkList', '{"beforeOrAfter":"After"}', false],
  ['getTalkList', '{"talkLabelColors":["","#c08600"]}', true],
  ['getTalkList', '{"talkLabelColors":["#C08600"]}', false],
  ['getTalkList', '{"talkLabelColors":null,"talkTags":null}', true],
  ['getTalkList', '{"talkTags":[null]}', false],
  ['getTalkList', '{"isFavoriteTalks":"true"}', false],
  ['updateTalkMember', '{"talkId":"t","userList":[]}', true],
  ['updateTalkMember', '{"talkId":"t","userList":"u"}', false],
  ['getMessageList', '{"talkId":"t","recordRead":true,"maxCount":1e2}', true],
  ['postMessage', '{"talkId":"t","text":"x","mentionList":[{"mentionString":"@a","loginId":"a"}]}', true],
  ['postMessage', '{"talkId":"t","text":"x","mentionList":[{"mentionString":"@a"}]}', false],
  ['postMessage', '{"talkId":"t","text":"x","mentionList":[{"mentionString":"@a","loginId":"a","x":1}]}', false],
  ['postMessage', '{"talkId":"t","text":"x","mentionList":[null]}', false],
  ['getUserList', '{"offset":null,"limit":null,"organizationID":null}', true],
  ['getUserList', '{"offset":-3,"organizationID":""}', true],
  ['getUserList', '{"offset":"1"}', false],
  ['getOrganizationList', '{"limit":10.5}', false],
  ['getOrganizationList', '[]', false],
];

test('the table of known answers', () => {
  const got = ours(table.filter(([t]) => schemas.has(t)).map(([t, a]) => [t, a]));
  let i = 0;
  for (const [name, args, want] of table) {
    if (!schemas.has(name)) continue;
    assert.equal(theirs(name, args), want, `ajv: ${name} ${args}`);
    assert.equal(got[i++], want, `ours: ${name} ${args}`);
  }
});

// sample gives a valid value for |schema|, filling only what is required.
function sample(schema) {
  const type = Array.isArray(schema.type) ? schema.type[1] : schema.type;
  if (schema.enum) return schema.enum[schema.enum.length - 1];
  switch (type) {
    case 'string': return 's';
    case 'integer': return 1;
    case 'number': return 1.25;
    case 'boolean': return true;
    case 'array': return [sample(schema.items)];
    case 'object': {
      const o = {};
      for (const k of schema.required ?? []) o[k] = sample(schema.properties[k]);
      return o;
    }
    default: throw new Error(`no sample for ${JSON.stringify(schema)}`);
  }
}

// Replacement values tried at every member, written as JSON text.
const probes = ['null', '""', '"x"', '"after"', '"#ff7700"', '0', '-1', '7', '2.0', '1.5', '1e21', 'true', 'false',
  '[]', '[null]', '["a"]', '[1]', '{}', '[{}]', '[{"mentionString":"m","loginId":"l"}]'];

test('ours and ajv agree on generated arguments', () => {
  const pairs = [];
  for (const [name, text] of schemas) {
    const schema = JSON.parse(text);
    const base = sample(schema);
    pairs.push([name, JSON.stringify(base)]);
    for (const key of Object.keys(schema.properties ?? {})) {
      for (const p of probes) {
        const rest = { ...base };
        delete rest[key];
        const head = JSON.stringify(rest).slice(0, -1);
        pairs.push([name, `${head}${head.length > 1 ? ',' : ''}${JSON.stringify(key)}:${p}}`]);
      }
      const without = { ...base };
      delete without[key];
      pairs.push([name, JSON.stringify(without)]);
    }
    pairs.push([name, JSON.stringify({ ...base, notAMember: 1 })]);
  }
  const got = ours(pairs);
  const disagreements = [];
  pairs.forEach(([name, args], i) => {
    const want = theirs(name, args);
    if (want !== got[i]) disagreements.push(`${name} ${args}: ajv ${want}, ours ${got[i]}`);
  });
  assert.deepEqual(disagreements, []);
  assert.ok(pairs.length > 100);
});
